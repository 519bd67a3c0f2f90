/*
 * Turns raw counts into radiance with one slope and offset, then into percent reflectance or
 * temperature depending on the plane kind. Six coefficients drive all of it; they arrive through
 * SetCoefficients, the registry, an archive or a copy from another object. Conversions are refused
 * until m_calibrated is set, and results that are not finite are reported as failure.
 */
#include "calibration/LinearCalibration.h"

#include "calibration/CalibrationUtil.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <cmath>
#include <cstdlib>

namespace {
// The order must match the member arrays in ReadRegistry and WriteRegistry, which pair names and
// coefficients by index.
const char* const kValueNames[6] = {"Solar irradiance", "Central wavenumber", "A", "B", "Slope", "Offset"};

// Coefficients left at 0 (no irradiance, no wavenumber, no band factor) give
// no value rather than an infinite or undefined one.
bool Finite(double result, double* value)
{
    // On failure *value keeps its previous content, so callers must check the result.
    if (!std::isfinite(result))
        return false;
    *value = result;
    return true;
}
}

void CLinearCalibration::Reset(bool includeBases)
{
    if (includeBases)
        CCalibration::Reset(true);
    m_solarIrradiance = m_centralWavenumber = m_a = m_b = m_slope = m_offset = 0.0;
}

CSettings& CLinearCalibration::CopyFrom(const CSettings& other)
{
    CCalibration::CopyFrom(other);
    // A source of another type passes on only its base settings, and the coefficients here stay as
    // they were.
    if (const auto* o = dynamic_cast<const CLinearCalibration*>(&other); o && o != this) {
        m_solarIrradiance = o->m_solarIrradiance;
        m_centralWavenumber = o->m_centralWavenumber;
        m_a = o->m_a;
        m_b = o->m_b;
        m_slope = o->m_slope;
        m_offset = o->m_offset;
    }
    return *this;
}

void CLinearCalibration::SetCoefficients(double solarIrradiance, double centralWavenumber, double a, double b,
                                         double slope, double offset)
{
    m_solarIrradiance = solarIrradiance;
    m_centralWavenumber = centralWavenumber;
    m_a = a;
    m_b = b;
    m_slope = slope;
    m_offset = offset;
    // Zero coefficients are accepted here; RawToValue rejects them later if the result is not
    // finite.
    m_calibrated = true;
}

bool CLinearCalibration::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Clearing comes before the loop because the current members supply the default texts: with
    // reset the defaults are 0, without it the present coefficients.
    if (reset)
        Reset(false);
    if (!CCalibration::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    double* members[6] = {&m_solarIrradiance, &m_centralWavenumber, &m_a, &m_b, &m_slope, &m_offset};
    for (int i = 0; i < 6; ++i) {
        std::string text;
        ReadRegistryString(&key, kValueNames[i], &text, plat::Format("%.8f", *members[i]));
        *members[i] = std::atof(text.c_str());
    }
    CloseKey(key, openKey);
    return true;
}

bool CLinearCalibration::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    const bool ok = CCalibration::WriteRegistry(root, keyPath, key);
    // The coefficients are written only once the base settings have been stored.
    if (ok) {
        const double members[6] = {m_solarIrradiance, m_centralWavenumber, m_a, m_b, m_slope, m_offset};
        for (int i = 0; i < 6; ++i) {
            const std::string text = plat::Format("%.8f", members[i]);
            WriteRegistryString(&key, kValueNames[i], &text);
        }
    }
    CloseKey(key, openKey);
    return ok;
}

void CLinearCalibration::Serialize(plat::Archive& ar)
{
    CCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t{1} << m_solarIrradiance << m_centralWavenumber << m_a << m_b << m_slope << m_offset;
        return;
    }
    int32_t version;
    // The read order must mirror the write order above, with the version first.
    ar >> version >> m_solarIrradiance >> m_centralWavenumber >> m_a >> m_b >> m_slope >> m_offset;
}

bool CLinearCalibration::RawToRadiance(int raw, double* radiance) const
{
    if (!m_calibrated || !radiance)
        return false;
    *radiance = raw * m_slope + m_offset;
    return true;
}

bool CLinearCalibration::RawToValue(int raw, double* value, int temperatureUnit)
{
    if (!m_calibrated || !value)
        return false;
    double radiance = 0;
    if (!RawToRadiance(raw, &radiance))
        return false;
    switch (m_planeKind) {
    case kPlaneVisible:
    case kPlaneNearInfrared: {
        // An irradiance above 100 is taken as 100 too many; the stored
        // coefficient is left alone so that repeated conversions agree.
        const double irradiance = m_solarIrradiance > 100.0 ? m_solarIrradiance - 100.0 : m_solarIrradiance;
        // With radiance 30 and a stored irradiance of 160, the divisor is 60 and the result 50
        // percent. A divisor of 0 makes Finite return false.
        return Finite(radiance / irradiance * 100.0, value);
    }
    case kPlaneInfrared:
    case kPlaneWaterVapour: {
        // The inverse Planck formula needs a positive radiance for its division and logarithm; the
        // negated test also rejects NaN.
        if (!(radiance > 0))
            return false;
        const double nu = m_centralWavenumber;
        // Inverts Planck's law to a brightness temperature in kelvin, then undoes the linear band
        // correction. For example 290 K with B = 1 and A = 1 gives 289 K, or 15.85 degrees C,
        // before the unit conversion.
        const double t =
            ((kPlanckC2 * nu / std::log(kPlanckC1 * nu * nu * nu / radiance + 1.0)) - m_b) / m_a - 273.15;
        return Finite(calib_detail::CelsiusTo(t, temperatureUnit), value);
    }
    default:
        return false;
    }
}

std::string CLinearCalibration::GetCoefficientsText() const
{
    // The irradiance is shown divided by 100, and the offset precedes the slope.
    return plat::Format(
        "  Solirad: %.4f,\r\n  Bconvert: %.4f, %.4f, %.4f,\r\n  Radoff: %.5f,\r\n  Radscale: %.5f",
        m_solarIrradiance / 100.0, m_centralWavenumber, m_a, m_b, m_offset, m_slope);
}
