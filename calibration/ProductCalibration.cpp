/*
 * Sets up and applies the count-to-value scalings of already processed planes. InitialiseFromPlane
 * runs the base setup first, then fixes the bit depth, some flags and, where the class has one,
 * the scaling of the plane's channel; RawToValue then applies it. The MERSI, VIRR and FY-3 classes
 * have a step in front: PixelToRaw stretches the base count to the scaled count that RawToValue
 * expects. Each Serialize here handles the base state, a version and then the class's own members,
 * so the order of the member lists is the stored format.
 */
#include "calibration/ProductCalibration.h"

#include "calibration/CalibrationUtil.h"
#include "calibration/PlaneCharacteristics.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <cmath>
#include <cstdint>

using calib_detail::Exchange;

namespace {

// The members-less records write only their version; a loaded version is not used.
void ExchangeVersion(plat::Archive& ar)
{
    int32_t version = 1;
    Exchange(ar, version);
}

// Reflectance from the infra-red and water-vapour planes, the base mapping otherwise.
bool ReflectanceUnitKind(int planeKind, int& unitKind)
{
    if (planeKind == kPlaneInfrared || planeKind == kPlaneWaterVapour) {
        unitKind = kUnitReflectance;
        return true;
    }
    return false;
}

// A stored step and offset are the file's: a count no int holds (or none at
// all) maps no pixel rather than an arbitrary one.
bool ScaledCount(int base, double countsPerStep, double countOffset, int* raw)
{
    // Computed in double, so a large base cannot overflow an int. For MERSI channel 24, base 10
    // gives 10 * 33 + 2048 = 2378.
    const double count = base * countsPerStep + countOffset;
    // The negated test also refuses NaN, for which both comparisons are false. Converting NaN or
    // an out-of-range double to int would be undefined behaviour.
    if (!(count >= double(INT32_MIN) && count <= double(INT32_MAX)))
        return false;
    *raw = int(count);
    return true;
}

} // namespace

// ---------------------------------------------------------------- brightness temperatures

CIPOPPBrightnessTemperatureCalibration::CIPOPPBrightnessTemperatureCalibration(int typeId) : CCalibration(typeId)
{
    m_instrumentName = "VIIRS";
    m_normaliseForSun = false;
}

void CIPOPPBrightnessTemperatureCalibration::Reset(bool includeBases)
{
    // With false only this class's own scaling is cleared and the base state stays.
    if (includeBases)
        CCalibration::Reset(true);
    m_minimum = m_maximum = m_scale = m_offset = 0;
}

CSettings& CIPOPPBrightnessTemperatureCalibration::CopyFrom(const CSettings& other)
{
    CCalibration::CopyFrom(other);
    // Settings of another class fail the cast, and then only the base part is copied.
    if (const auto* o = dynamic_cast<const CIPOPPBrightnessTemperatureCalibration*>(&other); o && o != this) {
        m_minimum = o->m_minimum;
        m_maximum = o->m_maximum;
        m_scale = o->m_scale;
        m_offset = o->m_offset;
    }
    return *this;
}

void CIPOPPBrightnessTemperatureCalibration::Serialize(plat::Archive& ar)
{
    CCalibration::Serialize(ar);
    ExchangeVersion(ar);
    // Storing and loading share this list, so reordering it breaks calibrations already stored.
    for (double* m : {&m_minimum, &m_maximum, &m_scale, &m_offset})
        Exchange(ar, *m);
}

void CIPOPPBrightnessTemperatureCalibration::SetScaling(double minimum, double maximum, double scale, double offset)
{
    m_minimum = minimum;
    m_maximum = maximum;
    m_scale = scale;
    m_offset = offset;
}

bool CIPOPPBrightnessTemperatureCalibration::InitialiseFromPlane(const TPlaneCharacteristics* plane)
{
    if (!CCalibration::InitialiseFromPlane(plane))
        return false;
    m_rawBits = 8;
    m_inverted = true;
    m_mappingValid = true;
    m_calibrated = true;
    return true;
}

bool CIPOPPBrightnessTemperatureCalibration::RawToValue(int raw, double* value, int)
{
    if (raw < 1 || !m_calibrated || !value)
        return false;
    *value = ((m_maximum - m_minimum) * (raw - 1) / 254.0 + m_minimum) * m_scale + m_offset - 273.15;
    return true;
}

bool CIPOPPVIIRSBrightnessTemperatureCalibration::InitialiseFromPlane(const TPlaneCharacteristics* plane)
{
    if (!CIPOPPBrightnessTemperatureCalibration::InitialiseFromPlane(plane))
        return false;
    struct Row {
        int channel;
        double minimum, maximum, scale, offset;
    };
    // Minimum and maximum are scaled integers that scale and offset bring to kelvin: channel 14
    // starts at -11539 * 0.0024265 + 208, about 180 K. Channel 16 is already in kelvin, hence
    // scale 1 and offset 0.
    static const Row rows[] = {{14, -11539, 46157, 0.002426511369939, 208},
                               {15, -9134, 46465, 0.0025180308998363, 203},
                               {16, 180, 320, 1, 0},
                               {17, 16047, 53491, 0.003738916782395, 120},
                               {18, 16746, 50733, 0.0041192220554918, 111},
                               {19, 18084, 50965, 0.0042577780481129, 103},
                               {20, 8547, 48443, 0.0035117644107761, 150}};
    // Channel numbers are unique in the table, so at most one row applies. On a new object an
    // unlisted channel leaves the zeros, and HasScaling answers false.
    for (const Row& r : rows)
        if (r.channel == plane->Channel)
            SetScaling(r.minimum, r.maximum, r.scale, r.offset);
    return HasScaling();
}

bool CIPOPPATMSBrightnessTemperatureCalibration::InitialiseFromPlane(const TPlaneCharacteristics* plane)
{
    if (!CIPOPPBrightnessTemperatureCalibration::InitialiseFromPlane(plane))
        return false;
    const int c = plane->Channel;
    if (c >= 1 && c <= 22) {
        // Channels 1 to 4 and 16 to 18 keep this range, about 200 to 300 K after scaling; the
        // branches below narrow it for the others.
        double minimum = 39713, maximum = 59570;
        if (c == 5 || c >= 19)
            maximum = 55599;
        else if (c == 6)
            minimum = 43685, maximum = 51627;
        else if (c == 7)
            minimum = 41699, maximum = 47656;
        else if (c >= 8 && c <= 11)
            minimum = 41699, maximum = 45670;
        else if (c == 12 || c == 13)
            minimum = 41699, maximum = 49642;
        else if (c == 14 || c == 15)
            minimum = 41699, maximum = 55599;
        // The offset is passed through unchanged, and is 0 unless set earlier. Channel 6 then runs
        // from 43685 * 0.005036092, about 220 K, to about 260 K.
        SetScaling(minimum, maximum, 0.005036092, m_offset);
    }
    return HasScaling();
}

bool CIPOPPCrISBrightnessTemperatureCalibration::InitialiseFromPlane(const TPlaneCharacteristics* plane)
{
    if (!CIPOPPBrightnessTemperatureCalibration::InitialiseFromPlane(plane))
        return false;
    // Limits in kelvin, one row per channel, so the scale is 1. Channel 1 at count 128 gives 205 +
    // 100 * 127 / 254 = 255 K, returned as -18.15 when the offset is 0.
    static const double ranges[3][2] = {{205, 305}, {205, 265}, {225, 325}};
    if (plane->Channel >= 1 && plane->Channel <= 3)
        SetScaling(ranges[plane->Channel - 1][0], ranges[plane->Channel - 1][1], 1, m_offset);
    return HasScaling();
}

// ---------------------------------------------------------------- reflectances

CIPOPPReflectanceBase::CIPOPPReflectanceBase(int typeId) : CCalibration(typeId)
{
    m_instrumentName = "VIIRS";
    m_normaliseForSun = false;
}

void CIPOPPReflectanceBase::Serialize(plat::Archive& ar)
{
    CCalibration::Serialize(ar);
    ExchangeVersion(ar);
}

bool CIPOPPReflectanceBase::InitialiseFromPlane(const TPlaneCharacteristics* plane)
{
    if (!CCalibration::InitialiseFromPlane(plane))
        return false;
    m_rawBits = 8;
    m_mappingValid = true;
    m_calibrated = true;
    return true;
}

// The helper writes m_unitKind as well as reporting success, so infra-red and water-vapour planes
// change state here; for other kinds the base decides.
int CIPOPPCorrectedReflectanceCalibration::UnitKindFromPlaneKind()
{
    return ReflectanceUnitKind(m_planeKind, m_unitKind) ? m_unitKind : CCalibration::UnitKindFromPlaneKind();
}

// A fraction, not a percentage: count 255 gives 1.1. Count 1 is not the zero point here but 1.1 /
// 255, about 0.0043.
bool CIPOPPCorrectedReflectanceCalibration::RawToValue(int raw, double* value, int)
{
    if (raw < 1 || !m_calibrated || !value)
        return false;
    *value = raw / 255.0 * 1.1;
    return true;
}

int CIPOPPReflectanceCalibration::UnitKindFromPlaneKind()
{
    return ReflectanceUnitKind(m_planeKind, m_unitKind) ? m_unitKind : CCalibration::UnitKindFromPlaneKind();
}

// Spreads counts 1 to 255 over 0 to 40954 before scaling, so count 1 gives 0 and count 255 about
// 1.0, a fraction.
bool CIPOPPReflectanceCalibration::RawToValue(int raw, double* value, int)
{
    if (raw < 1 || !m_calibrated || !value)
        return false;
    *value = (raw - 1) * 40954.0 / 254.0 * 2.4417415e-5;
    return true;
}

// Same shape as the reflectance, but the last factor makes it percent: count 128 gives about 50,
// count 255 about 100.
bool CIPOPPNCCAlbedoCalibration::RawToValue(int raw, double* value, int)
{
    if (raw < 1 || !m_calibrated || !value)
        return false;
    *value = (raw - 1) * 13105.0 / 254.0 * 7.630442e-5 * 100.0;
    return true;
}

// ---------------------------------------------------------------- MERSI and VIRR

CMERSICalibration::CMERSICalibration(int typeId, const char* instrument) : CCalibration(typeId)
{
    m_instrumentName = instrument;
    m_normaliseForSun = false;
}

void CMERSICalibration::Reset(bool includeBases)
{
    if (includeBases)
        CCalibration::Reset(true);
    m_countOffset = m_countsPerStep = m_valueOffset = m_valueScale = 0;
}

CSettings& CMERSICalibration::CopyFrom(const CSettings& other)
{
    CCalibration::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CMERSICalibration*>(&other); o && o != this) {
        m_countOffset = o->m_countOffset;
        m_countsPerStep = o->m_countsPerStep;
        m_valueOffset = o->m_valueOffset;
        m_valueScale = o->m_valueScale;
    }
    return *this;
}

void CMERSICalibration::Serialize(plat::Archive& ar)
{
    CCalibration::Serialize(ar);
    ExchangeVersion(ar);
    for (double* m : {&m_countOffset, &m_countsPerStep, &m_valueOffset, &m_valueScale})
        Exchange(ar, *m);
}

int CMERSICalibration::UnitKindFromPlaneKind()
{
    return ReflectanceUnitKind(m_planeKind, m_unitKind) ? m_unitKind : CCalibration::UnitKindFromPlaneKind();
}

// The count members serve PixelToRaw, the value members RawToValue. For channel 5 a base count of
// 100 becomes 100 * 16 = 1600, and then 1600 / 4096 = 0.390625.
bool CMERSICalibration::SetChannelScaling(int c)
{
    if (c < 1 || c > 25)
        return false;
    if (c <= 19) {
        m_countOffset = 0;
        m_countsPerStep = (4095 + 1) / 256.0;
        m_valueOffset = 0;
        m_valueScale = 1.0 / 4096;
    } else if (c <= 23) {
        m_countOffset = 0;
        m_countsPerStep = (25000 + 1) / 256.0;
        // Channels 20 to 23 share the count range but not the value scale. For channel 22, base
        // 100 becomes 9766, and (9766 - 5000) / 300 is about 15.89.
        m_valueOffset = c <= 21 ? 0 : 5000;
        m_valueScale = c <= 21 ? 2e-4 : 1.0 / 300;
    } else {
        m_countOffset = 2048;
        m_countsPerStep = 33;
        // No other branch touches this flag, which is why InitialiseFromPlane clears it first.
        m_inverted = true;
        m_valueOffset = 5000;
        m_valueScale = 1.0 / 300;
    }
    return true;
}

// Derives both flags from the scaling, so it has to run after SetChannelScaling; a step or scale
// of 0 leaves its flag false.
bool CMERSICalibration::FinishScaling()
{
    m_rawBits = 8;
    m_mappingValid = m_countsPerStep > 0;
    m_calibrated = m_valueScale > 0;
    return true;
}

bool CMERSICalibration::InitialiseFromPlane(const TPlaneCharacteristics* plane)
{
    if (!CCalibration::InitialiseFromPlane(plane))
        return false;
    m_inverted = false;
    // Passing false keeps the base state just set up and drops only the scaling of an earlier
    // channel.
    Reset(false);
    // A virtual call, so CVIRRCalibration gets its own channel range and scaling through this same
    // sequence.
    if (!SetChannelScaling(plane->Channel))
        return false;
    return FinishScaling();
}

bool CMERSICalibration::RawToValue(int raw, double* value, int)
{
    // Scaled counts, not 8-bit products: count 0 is a value (VIRR's pixel 0
    // maps to it), and a plane without a value scale has none.
    if (!m_calibrated || !value)
        return false;
    *value = (raw - m_valueOffset) * m_valueScale;
    return true;
}

bool CMERSICalibration::PixelToRaw(int pixel, int* raw) const
{
    int base = 0;
    if (pixel < 1 || !raw || !CCalibration::PixelToRaw(pixel, &base))
        return false;
    return ScaledCount(base, m_countsPerStep, m_countOffset, raw);
}

bool CVIRRCalibration::SetChannelScaling(int c)
{
    if (c < 1 || c > 10)
        return false;
    m_countOffset = 0;
    // The step is 1025 / 256 = 4.00390625, so base 100 gives 400.39, cut to 400, and a value of
    // 400 / 1024 = 0.390625.
    m_countsPerStep = (1024 - 0 + 1) / 256.0;
    m_valueOffset = 0;
    m_valueScale = 1.0 / 1024;
    return true;
}

bool CVIRRCalibration::PixelToRaw(int pixel, int* raw) const
{
    int base = 0;
    // Goes straight to CCalibration, because the MERSI version refuses pixel 0.
    if (!raw || !CCalibration::PixelToRaw(pixel, &base))
        return false;
    return ScaledCount(base, m_countsPerStep, m_countOffset, raw);
}

// ---------------------------------------------------------------- products and SeaWiFS

CProductCalibration::CProductCalibration() : CCalibration(kTypeId)
{
    m_normaliseForSun = false;
}

void CProductCalibration::Serialize(plat::Archive& ar)
{
    CCalibration::Serialize(ar);
    ExchangeVersion(ar);
}

bool CProductCalibration::InitialiseFromPlane(const TPlaneCharacteristics* plane)
{
    if (!CCalibration::InitialiseFromPlane(plane))
        return false;
    m_rawBits = 8;
    // Only the mapping is declared valid; m_calibrated is not set here, in line with RawToValue,
    // which gives no value.
    m_mappingValid = true;
    return true;
}

CSeaWiFSCalibration::CSeaWiFSCalibration() : CBaseAVHRRCalibration(kTypeId)
{
    m_instrumentName = "SeaWiFS";
    // Copies the name assigned just above, so the two lines cannot be swapped.
    m_calibrationType = m_instrumentName;
}

int CSeaWiFSCalibration::GetChannelPlaneKind(int channelIndex) const
{
    if (channelIndex == 0 || channelIndex == 1)
        return kPlaneVisible;
    return channelIndex >= 2 && channelIndex <= 4 ? kPlaneInfrared : kPlaneNone;
}

// ---------------------------------------------------------------- FY-3 imager

CFY3ImagerCalibration::CFY3ImagerCalibration() : CCalibration(-1) {}

void CFY3ImagerCalibration::Reset(bool includeBases)
{
    if (includeBases)
        CCalibration::Reset(true);
    m_band = 0;
    m_countOffset = m_countsPerStep = m_valueOffset = m_valueScale = m_wavelength = 0;
    // The two constants of the Planck formula in RawToValue, for a wavelength in micrometres.
    m_c1 = 1.191042e8;
    m_c2 = 14387.752;
}

CSettings& CFY3ImagerCalibration::CopyFrom(const CSettings& other)
{
    CCalibration::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CFY3ImagerCalibration*>(&other); o && o != this) {
        m_band = o->m_band;
        m_countOffset = o->m_countOffset;
        m_countsPerStep = o->m_countsPerStep;
        m_valueOffset = o->m_valueOffset;
        m_valueScale = o->m_valueScale;
        m_wavelength = o->m_wavelength;
        m_c1 = o->m_c1;
        m_c2 = o->m_c2;
    }
    return *this;
}

void CFY3ImagerCalibration::Serialize(plat::Archive& ar)
{
    CCalibration::Serialize(ar);
    ExchangeVersion(ar);
    Exchange(ar, m_band);
    for (double* m : {&m_countOffset, &m_countsPerStep, &m_valueOffset, &m_valueScale, &m_wavelength, &m_c1, &m_c2})
        Exchange(ar, *m);
}

std::string CFY3ImagerCalibration::GetPlaneKindName() const
{
    return m_band < 1 ? CCalibration::GetPlaneKindName() : plat::Format("Band %d", m_band);
}

int CFY3ImagerCalibration::UnitKindFromPlaneKind()
{
    return ReflectanceUnitKind(m_planeKind, m_unitKind) ? m_unitKind : CCalibration::UnitKindFromPlaneKind();
}

void CFY3ImagerCalibration::SetScaling(double countOffset, double countsPerStep, double valueOffset,
                                       double valueScale)
{
    m_countOffset = countOffset;
    m_countsPerStep = countsPerStep;
    m_valueOffset = valueOffset;
    m_valueScale = valueScale;
}

bool CFY3ImagerCalibration::InitialiseFromPlane(const TPlaneCharacteristics* plane)
{
    if (!CCalibration::InitialiseFromPlane(plane))
        return false;
    m_inverted = false;
    m_band = plane->Channel;
    // Clears the count mapping, so SetScaling has to be called after this; the value offset and
    // scale stay as they were.
    m_countOffset = m_countsPerStep = 0;
    m_rawBits = 8;
    m_wavelength = plane->Wavelength;
    m_c1 = 1.191042e8;
    m_c2 = 14387.752;
    return true;
}

bool CFY3ImagerCalibration::RawToValue(int raw, double* value, int temperatureUnit)
{
    if (!value)
        return false;
    const double L = (raw - m_valueOffset) * m_valueScale;
    if (m_unitKind != kUnitTemperature) {
        *value = L;
        return true;
    }
    // The formula needs both above 0; the negated tests refuse NaN as well.
    if (!(L > 0) || !(m_wavelength > 0))
        return false;
    // Inverse Planck function: with a wavelength of 10 and L 10, m_c1 / (1e5 * 10) + 1 is about
    // 120.1, its logarithm 4.788, and 14387.752 / 47.88 gives about 300.5 K.
    const double kelvin = m_c2 / (m_wavelength * std::log(m_c1 / (std::pow(m_wavelength, 5) * L) + 1.0));
    *value = temperatureUnit == kKelvin ? kelvin : calib_detail::CelsiusTo(kelvin - 273.15, temperatureUnit);
    return true;
}

bool CFY3ImagerCalibration::PixelToRaw(int pixel, int* raw) const
{
    int base = 0;
    if (pixel < 1 || !raw || !CCalibration::PixelToRaw(pixel, &base))
        return false;
    return ScaledCount(base, m_countsPerStep, m_countOffset, raw);
}
