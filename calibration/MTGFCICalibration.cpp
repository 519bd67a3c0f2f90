/*
 * Turns a raw count and a solar zenith angle into percent reflectance or brightness temperature
 * from one set of channel coefficients. CalibratePixel is the working path: it gets the radiance
 * from RawToRadiance, then picks the solar or the thermal formula by m_planeKind. Both need
 * m_calibrated, which SetCoefficients turns on. A failed conversion returns false, leaves the
 * output untouched and puts its reason in m_refusal, which the next call clears.
 */
#include "calibration/MTGFCICalibration.h"

#include "calibration/CalibrationUtil.h"
#include "platform/base/Archive.h"

#include <cmath>

CMTGFCICalibration::CMTGFCICalibration() : CCalibration(kTypeId)
{
    m_instrumentName = "Flexible Combined Imager";
    ResetOwn();
}

CMTGFCICalibration::CMTGFCICalibration(const CMTGFCICalibration& other) : CMTGFCICalibration()
{
    CopyFrom(other);
}

void CMTGFCICalibration::ResetOwn()
{
    m_c = Coefficients{};
    m_refusal.clear();
}

void CMTGFCICalibration::SetDefaults()
{
    CCalibration::SetDefaults();
    ResetOwn();
}

CSettings& CMTGFCICalibration::CopyFrom(const CSettings& other)
{
    CCalibration::CopyFrom(other);
    // The refusal text is not copied: it belongs to the last conversion of this object.
    if (const auto* o = dynamic_cast<const CMTGFCICalibration*>(&other); o && o != this)
        m_c = o->m_c;
    return *this;
}

void CMTGFCICalibration::SetCoefficients(const Coefficients& c)
{
    m_c = c;
    m_calibrated = true;
}

void CMTGFCICalibration::Serialize(plat::Archive& ar)
{
    CCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        // The load below reads the same fields in the same order, so a new field has to go into
        // both lists.
        ar << int32_t{1} << m_c.channel << m_c.a1 << m_c.b1 << m_c.twoLines << m_c.knee << m_c.a2 << m_c.b2
           << m_c.reserved << m_c.d << m_c.E << m_c.A << m_c.B << m_c.C1 << m_c.C2 << m_c.nu;
        return;
    }
    int32_t version = 0;
    ar >> version >> m_c.channel >> m_c.a1 >> m_c.b1 >> m_c.twoLines >> m_c.knee >> m_c.a2 >> m_c.b2 >>
        m_c.reserved >> m_c.d >> m_c.E >> m_c.A >> m_c.B >> m_c.C1 >> m_c.C2 >> m_c.nu;
}

std::string CMTGFCICalibration::GetPlaneKindName() const
{
    return m_c.channel.empty() ? CCalibration::GetPlaneKindName() : m_c.channel;
}

bool CMTGFCICalibration::InitialiseFromSource(CRawDataSource*)
{
    return false;
}

bool CMTGFCICalibration::InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                                            const std::string& folder)
{
    // Clears the coefficients, so SetCoefficients has to come after this call.
    ResetOwn();
    CCalibration::InitialiseFromFile(item, source, folder);
    return m_calibrated;
}

bool CMTGFCICalibration::RawToRadiance(int raw, double* radiance) const
{
    if (!m_calibrated || !radiance)
        return false;
    // A count equal to the knee still uses the first line: with a knee of 500, 500 takes a1 and
    // b1, 501 takes a2 and b2.
    if (m_c.twoLines != 0 && raw > m_c.knee)
        *radiance = double(m_c.a2) * raw + double(m_c.b2);
    else
        *radiance = double(m_c.a1) * raw + double(m_c.b1);
    return true;
}

bool CMTGFCICalibration::CalibratePixel(int raw, double sunZenith, double* value, int temperatureUnit)
{
    m_refusal.clear();
    double L = 0;
    if (!m_calibrated || !value || !RawToRadiance(raw, &L)) {
        m_refusal = "The calibration holds no calibrated values";
        return false;
    }
    switch (m_planeKind) {
    case kPlaneVisible:
    case kPlaneNearInfrared: {
        const double cosine = std::cos(sunZenith / 57.29577951308232);
        const float d2 = m_c.d * m_c.d;
        // With no irradiance, or the sun on the horizon, there is no reflectance to give;
        // the division would answer an infinity or a huge number as if it were one.
        if (m_c.E == 0.0f) {
            m_refusal = "The solar irradiance is 0";
            return false;
        }
        if (std::fabs(cosine) < 1e-9) {
            m_refusal = "The sun is on the horizon (solar zenith angle 90 degrees)";
            return false;
        }
        // With L 100, d 1, E 1000 and a zenith of 60 degrees the cosine is 0.5 and the result
        // about 62.8 percent.
        const double r = L * 3.141592653589793 * double(d2) / (cosine * double(m_c.E)) * 100.0;
        if (!std::isfinite(r)) {
            m_refusal = "The reflectance is not a number";
            return false;
        }
        *value = r;
        return true;
    }
    case kPlaneInfrared:
    case kPlaneWaterVapour: {
        // Written as a negation so that a NaN radiance is refused too.
        if (!(L > 0)) {
            m_refusal = "The radiance is not positive";
            return false;
        }
        // These products are rounded to float before the double arithmetic; making them double
        // would shift the results slightly.
        const float nuC2 = m_c.nu * m_c.C2;
        const float c1nu3 = m_c.C1 * m_c.nu * m_c.nu * m_c.nu;
        const float bOverA = m_c.B / m_c.A;
        const double t = double(nuC2) / (double(m_c.A) * std::log(double(c1nu3) / L + 1.0)) - double(bOverA);
        // Catches an A of 0, for instance, which makes bOverA infinite or NaN.
        if (!std::isfinite(t)) {
            m_refusal = "The brightness temperature is not a number";
            return false;
        }
        *value = temperatureUnit == kKelvin ? t : calib_detail::CelsiusTo(t - 273.15, temperatureUnit);
        return true;
    }
    default:
        m_refusal = "The plane kind has no conversion";
        return false;
    }
}

// A count alone is not enough for the solar planes, which need the zenith angle too;
// CalibratePixel does the work.
bool CMTGFCICalibration::RawToValue(int, double*, int)
{
    return false;
}
