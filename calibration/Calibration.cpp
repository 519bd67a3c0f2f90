/*
 * Turns stored pixels into raw counts, raw counts into physical values and values into text, and
 * creates calibration objects by type id. Offset, scale, depth and inversion feed PixelToRaw,
 * while the plane and unit kinds steer sun normalisation, number format and unit text. RawToValue
 * is the step a derived class supplies; the conversions from pixels or raw counts to values are
 * built on it. PixelToRaw refuses until InitialiseMapping, SetPixelMapping, a copy or a load has
 * provided a valid mapping. The functions at the end build, load and duplicate objects through the
 * type id.
 */
#include "calibration/Calibration.h"

#include "calibration/AHRPTACalibration.h"
#include "calibration/CalibrationUtil.h"
#include "calibration/DMSPCalibration.h"
#include "calibration/EnhancedCalibration.h"
#include "calibration/FengYunCalibration.h"
#include "calibration/GeostationaryCalibration.h"
#include "calibration/HRPTCalibration.h"
#include "calibration/LinearCalibration.h"
#include "calibration/MTGFCICalibration.h"
#include "calibration/PlaneCharacteristics.h"
#include "calibration/ProductCalibration.h"
#include "calibration/SunAngles.h"
#include "calibration/SunNormalisation.h"
#include "calibration/TabularCalibration.h"
#include "core/RawDataSource.h"
#include "platform/base/Archive.h"

#include <cmath>
#include <exception>
#include <limits>
#include <new>

using calib_detail::CharacterCount;

CCalibration::CCalibration() : CCalibration(kTypeId) {}

CCalibration::CCalibration(int typeId) : m_typeId(typeId)
{
    Reset(false);
}

// With false, this class's own members go back to their start values and CSettings is left alone;
// the type id is kept in both cases. Offset 0 and scale 1 would pass pixels through unscaled, but
// the mapping stays invalid until one is set.
void CCalibration::Reset(bool includeBases)
{
    if (includeBases)
        CSettings::Reset(true);
    m_planeKind = kPlaneNone;
    m_pixelOffset = 0;
    m_pixelScale = 1;
    m_rawBits = 0;
    m_inverted = false;
    m_mappingValid = false;
    m_calibrated = false;
    m_unitKind = kUnitNone;
    m_valueFormat.clear();
    m_unitsText.clear();
}

// The type id is not copied, since it belongs to the object's class; DuplicateCalibration
// therefore creates the same type first. Settings that are not a calibration give just the
// CSettings part.
CSettings& CCalibration::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CCalibration*>(&other); o && o != this) {
        m_planeKind = o->m_planeKind;
        m_pixelOffset = o->m_pixelOffset;
        m_pixelScale = o->m_pixelScale;
        m_rawBits = o->m_rawBits;
        m_inverted = o->m_inverted;
        m_mappingValid = o->m_mappingValid;
        m_calibrated = o->m_calibrated;
        m_unitKind = o->m_unitKind;
        m_valueFormat = o->m_valueFormat;
        m_unitsText = o->m_unitsText;
    }
    return *this;
}

// The type id is written but not read back here: CreateCalibrationFromArchive has already taken it
// to choose the class. Code that loads into an existing object must take it from the archive
// first.
void CCalibration::Serialize(plat::Archive& ar)
{
    CSettings::Serialize(ar);
    if (ar.IsStoring()) {
        ar << static_cast<int32_t>(m_typeId) << int32_t{3} << static_cast<int32_t>(m_planeKind)
           << static_cast<int32_t>(m_pixelOffset) << static_cast<int32_t>(m_pixelScale)
           << static_cast<int32_t>(m_rawBits);
        ar.WriteBool(m_inverted);
        ar.WriteBool(m_mappingValid);
        ar.WriteBool(m_calibrated);
        ar << static_cast<int32_t>(m_unitKind);
        ar.WriteString(m_valueFormat);
        ar.WriteString(m_unitsText);
        return;
    }
    int32_t version, planeKind, offset, scale, bits, unitKind = kUnitNone;
    ar >> version >> planeKind >> offset >> scale >> bits;
    m_planeKind = planeKind;
    m_pixelOffset = offset;
    m_pixelScale = scale;
    m_rawBits = bits;
    m_inverted = ar.ReadBool();
    m_mappingValid = ar.ReadBool();
    // Version 1 holds no calibrated flag, so the mapping flag stands in for it.
    m_calibrated = version >= 2 ? ar.ReadBool() : m_mappingValid;
    m_valueFormat.clear();
    m_unitsText.clear();
    // Streams below version 3 hold neither unit kind nor texts: the unit kind stays kUnitNone and
    // is derived from the plane kind below, and the cleared texts let the defaults apply.
    if (version >= 3) {
        ar >> unitKind;
        m_valueFormat = ar.ReadString();
        m_unitsText = ar.ReadString();
    }
    m_unitKind = unitKind;
    if (m_unitKind == kUnitNone)
        UnitKindFromPlaneKind();
}

bool CCalibration::ApplyEnhancedCalibration(int, const TEnhancedCalibration*)
{
    return false;
}

bool CCalibration::FillEnhancedCalibration(TEnhancedCalibration*) const
{
    return false;
}

bool CCalibration::WriteEnhancedCalibrationFile(plat::Stream*, const std::string&,
                                                const TEnhancedCalibration*) const
{
    return false;
}

std::string CCalibration::GetPlaneKindName() const
{
    switch (m_planeKind) {
    case kPlaneVisible:
        return "Visible";
    case kPlaneInfrared:
        return "Infra-red";
    case kPlaneNearInfrared:
        return "Near infra-red";
    case kPlaneWaterVapour:
        return "Water vapour";
    case kPlaneClassification:
        return "Classification";
    case kPlaneChart:
        return "Chart";
    case kPlaneProduct:
        return "Product";
    default:
        return "(unknown)";
    }
}

// The reset drops an earlier offset, scale, format and unit text, so SetPixelMapping must follow
// this call, not precede it. A plane kind without a unit, such as a chart, ends with kUnitNone.
bool CCalibration::InitialiseMapping(int planeKind, int rawBits, bool inverted)
{
    Reset(false);
    m_planeKind = planeKind;
    UnitKindFromPlaneKind();
    m_rawBits = rawBits;
    m_inverted = inverted;
    m_mappingValid = true;
    return true;
}

// Works in the opposite direction to InitialiseMapping: the unit kind is given and the plane kind
// follows from it. The mapping stays invalid, so PixelToRaw fails until SetPixelMapping is called.
bool CCalibration::InitialiseFromPlane(const TPlaneCharacteristics* plane)
{
    Reset(false);
    if (!plane)
        return false;
    m_unitKind = plane->CalibrationType;
    PlaneKindFromUnitKind();
    return true;
}

bool CCalibration::InitialiseFromSource(CRawDataSource* source)
{
    if (!source) {
        Reset(false);
        return false;
    }
    return InitialiseMapping(source->GetBandKind("", true), source->GetStoredBitsPerPixel("", true),
                             source->IsInverted("", true));
}

bool CCalibration::InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                                      const std::string& /*folder*/)
{
    if (!item || !source) {
        Reset(false);
        return false;
    }
    return InitialiseMapping(item->GetBandKind(), source->GetStoredBitsPerPixel("", true),
                             source->IsInverted("", true));
}

// Not an exact inverse of UnitKindFromPlaneKind: near infra-red gives albedo, but albedo gives
// visible; water vapour gives temperature, but temperature gives infra-red. A unit kind without a
// case leaves the plane kind as it was.
int CCalibration::PlaneKindFromUnitKind()
{
    switch (m_unitKind) {
    case kUnitAlbedo:
        m_planeKind = kPlaneVisible;
        break;
    case kUnitTemperature:
    case kUnitReflectance:
        m_planeKind = kPlaneInfrared;
        break;
    case kUnitClassification:
        m_planeKind = kPlaneClassification;
        break;
    case kUnitProduct:
        m_planeKind = kPlaneProduct;
        break;
    default:
        break;
    }
    return m_planeKind;
}

// A plane kind without a case keeps the present unit kind, so a caller that wants no stale unit
// must have set kUnitNone beforehand, as InitialiseMapping does through its reset.
int CCalibration::UnitKindFromPlaneKind()
{
    switch (m_planeKind) {
    case kPlaneVisible:
    case kPlaneNearInfrared:
        m_unitKind = kUnitAlbedo;
        break;
    case kPlaneInfrared:
    case kPlaneWaterVapour:
        m_unitKind = kUnitTemperature;
        break;
    case kPlaneClassification:
        m_unitKind = kUnitClassification;
        break;
    case kPlaneProduct:
        m_unitKind = kUnitProduct;
        break;
    default:
        break;
    }
    return m_unitKind;
}

bool CCalibration::RawToRadiance(int, double*) const
{
    return false;
}

bool CCalibration::CalibrateWithGeometry(int raw, double latitude, double longitude, CTime time,
                                         double* value, int temperatureUnit)
{
    if (m_planeKind == kPlaneVisible || m_planeKind == kPlaneNearInfrared) {
        // Brings western longitudes into 0 to 360: -10 becomes 350. A value still outside, such as
        // -400, which becomes -40, gets the plain conversion at the end, without sun
        // normalisation.
        if (longitude < 0)
            longitude += 360.0;
        if (longitude >= 0.0 && longitude <= 360.0) {
            const CSunAngleSource* sun = GetSunAngleSource();
            if (!sun)
                return false;
            double zenith = 0, azimuth = 0;
            sun->ComputeSolarZenithAzimuth(latitude, longitude, GetDayOfYear(time, false),
                                           GetMinutesOfDay(time, false), &zenith, &azimuth);
            return CalibratePixel(raw, zenith, value, temperatureUnit);
        }
    }
    return RawToValue(raw, value, temperatureUnit);
}

bool CCalibration::CalibratePixel(int raw, double sunZenith, double* value, int temperatureUnit)
{
    if (!RawToValue(raw, value, temperatureUnit))
        return false;
    return NormaliseForSunZenith(value, sunZenith);
}

// The base knows no scale, so a plain CCalibration fails in PixelToValue, CalibratePixel and the
// Format methods that start from a pixel or raw count. Derived classes override this.
bool CCalibration::RawToValue(int, double*, int)
{
    return false;
}

// Results keep the index of their input: a sample that cannot be converted becomes NaN and is left
// out of the returned count, which may thus be lower than the number of entries written.
int CCalibration::RawToValues(const uint16_t* raw, int count, double* values, int temperatureUnit)
{
    if (!raw || !values)
        return 0;
    int valid = 0;
    for (int i = 0; i < count; ++i) {
        if (RawToValue(raw[i], &values[i], temperatureUnit))
            ++valid;
        else
            values[i] = std::numeric_limits<double>::quiet_NaN();
    }
    return valid;
}

// Scales the pixel, adds the offset, limits the result to the largest raw value and then inverts
// it. With 10 bits, scale 4 and offset 0, pixel 200 gives 800, or 1023 - 800 = 223 when inverted.
// The inversion must follow the limit, or a value above the maximum would turn negative.
bool CCalibration::PixelToRaw(int pixel, int* raw) const
{
    if (!m_mappingValid || !raw)
        return false;
    int64_t v = pixel;
    // With one raw bit, pixels 0 and 1 count as 0 and larger ones as 255; at scale 1 and offset 0
    // the limit below turns 255 into 1.
    if (m_rawBits == 1)
        v = pixel > 1 ? 255 : 0;
    // A depth outside 1 to 31 bits gives a maximum of 0, so positive results become 0. The 64-bit
    // arithmetic keeps pixel times scale from overflowing.
    const int64_t maxRaw = m_rawBits > 0 && m_rawBits < 32 ? (int64_t{1} << m_rawBits) - 1 : 0;
    int64_t r = v * m_pixelScale + m_pixelOffset;
    if (r > maxRaw)
        r = maxRaw;
    if (m_inverted)
        r = maxRaw - r;
    *raw = static_cast<int>(r);
    return true;
}

bool CCalibration::SetPRTCoefficients(const float*)
{
    return true;
}

// Divides the value in place for visible and near infra-red planes. Switched-off normalisation and
// other planes count as success with the value unchanged; a null pointer is the one failure.
bool CCalibration::NormaliseForSunZenith(double* value, double sunZenith) const
{
    if (!value)
        return false;
    if (!m_normaliseForSun)
        return true;
    if (m_planeKind == kPlaneVisible || m_planeKind == kPlaneNearInfrared)
        *value /= SunNormalisationDivisor(sunZenith);
    return true;
}

bool CCalibration::PixelToValue(int pixel, double* value, int temperatureUnit)
{
    int raw = 0;
    return PixelToRaw(pixel, &raw) && RawToValue(raw, value, temperatureUnit);
}

// A stored format wins over the unit's default. By default an albedo of 54.321 shows as 54.3, a
// temperature of 280.126 as 280.13 and a class as a whole number.
std::string CCalibration::GetValueFormat() const
{
    if (!m_valueFormat.empty())
        return m_valueFormat;
    switch (m_unitKind) {
    case kUnitAlbedo:
        return "%.1f";
    case kUnitTemperature:
        return "%.2f";
    case kUnitClassification:
        return "%.0f";
    default:
        return "%.3f";
    }
}

std::string CCalibration::GetUnitsText(int temperatureUnit) const
{
    switch (m_unitKind) {
    case kUnitAlbedo:
        return "%";
    case kUnitTemperature:
        return calib_detail::TemperatureUnitName(temperatureUnit);
    case kUnitClassification:
    case kUnitProduct:
        return m_unitsText;
    case kUnitReflectance:
        return std::string();
    default:
        return m_unitsText.empty() ? std::string("(unknown)") : m_unitsText;
    }
}

bool CCalibration::FormatValue(double value, std::string* text, const std::string& format,
                               int temperatureUnit) const
{
    if (!text)
        return false;
    const std::string f = format.empty() ? GetValueFormat() : format;
    std::string unit = GetUnitsText(temperatureUnit);
    // Short units such as "%" get no space; longer ones do, so "(unknown)" becomes " (unknown)".
    if (CharacterCount(unit) > 2)
        unit = " " + unit;
    *text = calib_detail::FormatRuntime(f, value, unit);
    return true;
}

bool CCalibration::FormatRaw(int raw, std::string* text, const std::string& format, int temperatureUnit)
{
    double value = 0;
    if (!text || !RawToValue(raw, &value, temperatureUnit))
        return false;
    return FormatValue(value, text, format, temperatureUnit);
}

bool CCalibration::FormatPixel(int pixel, std::string* text, const std::string& format, int temperatureUnit)
{
    int raw = 0;
    return PixelToRaw(pixel, &raw) && FormatRaw(raw, text, format, temperatureUnit);
}

bool CCalibration::FormatCalibratedPixel(int raw, double sunZenith, std::string* text,
                                         const std::string& format, int temperatureUnit)
{
    double value = 0;
    if (!text || !CalibratePixel(raw, sunZenith, &value, temperatureUnit))
        return false;
    return FormatValue(value, text, format, temperatureUnit);
}

bool CCalibration::FormatWithGeometry(int raw, double latitude, double longitude, CTime time,
                                      std::string* text, const std::string& format, int temperatureUnit)
{
    double value = 0;
    if (!text || !CalibrateWithGeometry(raw, latitude, longitude, time, &value, temperatureUnit))
        return false;
    return FormatValue(value, text, format, temperatureUnit);
}

std::string CCalibration::GetTypeIdName() const
{
    return GetCalibrationTypeIdName(m_typeId);
}

// Replaces the mapping alone: plane kind, unit kind and the calibrated flag stay as they are.
void CCalibration::SetPixelMapping(int offset, int scale, int rawBits, bool inverted)
{
    m_pixelOffset = offset;
    m_pixelScale = scale;
    m_rawBits = rawBits;
    m_inverted = inverted;
    m_mappingValid = true;
}

// ---------------------------------------------------------------------------
// The factory

std::unique_ptr<CCalibration> CreateCalibration(int typeId)
{
    // An unknown id or a lack of memory gives null, so the caller has to test the result.
    // Serialize stores these ids, so changing one makes stored objects load as another class or
    // fail. Two classes sharing an id would not compile, as case labels must differ.
    try {
        switch (typeId) {
        case CCalibration::kTypeId:
            return std::make_unique<CCalibration>();
        case CLinearCalibration::kTypeId:
            return std::make_unique<CLinearCalibration>();
        case CTabularCalibration::kTypeId:
            return std::make_unique<CTabularCalibration>();
        case CHRPT12Calibration::kTypeId:
            return std::make_unique<CHRPT12Calibration>();
        case CHRPT14Calibration::kTypeId:
            return std::make_unique<CHRPT14Calibration>();
        case CHRPTKLMCalibration::kTypeId:
            return std::make_unique<CHRPTKLMCalibration>();
        case CAHRPTACalibration::kTypeId:
            return std::make_unique<CAHRPTACalibration>();
        case CDMSPCalibration::kTypeId:
            return std::make_unique<CDMSPCalibration>();
        case CFengYunCalibration::kTypeId:
            return std::make_unique<CFengYunCalibration>();
        case CSeaWiFSCalibration::kTypeId:
            return std::make_unique<CSeaWiFSCalibration>();
        case CProductCalibration::kTypeId:
            return std::make_unique<CProductCalibration>();
        case CIPOPPNCCAlbedoCalibration::kTypeId:
            return std::make_unique<CIPOPPNCCAlbedoCalibration>();
        case CIPOPPBrightnessTemperatureCalibration::kTypeId:
            return std::make_unique<CIPOPPBrightnessTemperatureCalibration>();
        case CIPOPPCorrectedReflectanceCalibration::kTypeId:
            return std::make_unique<CIPOPPCorrectedReflectanceCalibration>();
        case CIPOPPReflectanceCalibration::kTypeId:
            return std::make_unique<CIPOPPReflectanceCalibration>();
        case CIPOPPVIIRSBrightnessTemperatureCalibration::kTypeId:
            return std::make_unique<CIPOPPVIIRSBrightnessTemperatureCalibration>();
        case CIPOPPATMSBrightnessTemperatureCalibration::kTypeId:
            return std::make_unique<CIPOPPATMSBrightnessTemperatureCalibration>();
        case CIPOPPCrISBrightnessTemperatureCalibration::kTypeId:
            return std::make_unique<CIPOPPCrISBrightnessTemperatureCalibration>();
        case CMERSICalibration::kTypeId:
            return std::make_unique<CMERSICalibration>();
        case CVIRRCalibration::kTypeId:
            return std::make_unique<CVIRRCalibration>();
        // The geostationary classes join here as they are written.
        case CMTGFCICalibration::kTypeId: return std::make_unique<CMTGFCICalibration>();
        case CSEVIRICalibration::kTypeId: return std::make_unique<CSEVIRICalibration>();
        case CGOESABICalibration::kTypeId: return std::make_unique<CGOESABICalibration>();
        case CGVARCalibration::kTypeId: return std::make_unique<CGVARCalibration>();
        case 12: return MakeRegisteredCalibration(typeId); // GOES LRIT, geostationary subsystem
        case 13: return MakeRegisteredCalibration(typeId); // JMA xRIT, geostationary subsystem
        case 15: return MakeRegisteredCalibration(typeId); // GOES relayed with MSG
        case 16: return MakeRegisteredCalibration(typeId); // Meteosat 5 to 7
        case 24: return MakeRegisteredCalibration(typeId); // COMS and GK-2A
        case 25: return MakeRegisteredCalibration(typeId); // Electro-L
        case 26: return MakeRegisteredCalibration(typeId); // GOES HRIT
        default:
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Reads the type id, then lets the new object read the rest. An exception on the way destroys the
// half-read object through its unique_ptr. After a null result the archive may stand in the middle
// of an object, so the caller cannot simply read on.
std::unique_ptr<CCalibration> CreateCalibrationFromArchive(plat::Archive& ar)
{
    if (ar.IsStoring())
        return nullptr;
    try {
        int32_t typeId = 0;
        ar >> typeId;
        auto calibration = CreateCalibration(typeId);
        if (!calibration)
            return nullptr;
        calibration->Serialize(ar);
        return calibration;
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<CCalibration> CreateCalibrationLike(const CCalibration* calibration)
{
    return calibration ? CreateCalibration(calibration->GetTypeId()) : nullptr;
}

std::unique_ptr<CCalibration> DuplicateCalibration(const CCalibration* calibration)
{
    auto copy = CreateCalibrationLike(calibration);
    // A null argument has given a null copy, so the dereference below is reached only with an
    // object. CopyFrom is virtual, so a derived class's own version runs.
    if (copy)
        copy->CopyFrom(*calibration);
    return copy;
}

// The numbers repeat the type ids of the classes and must be kept in step with them: 23 is
// CAHRPTACalibration::kTypeId. Ids 12 and 15 share a name, so a name does not lead back to one id.
std::string GetCalibrationTypeIdName(int typeId)
{
    switch (typeId) {
    case -1:
        return "None";
    case 0:
        return "Base";
    case 1:
        return "Linear";
    case 2:
        return "SEVIRI";
    case 11:
        return "Tabular";
    case 12:
    case 15:
        return "GOES LRIT";
    case 13:
        return "MTSAT LRIT/HRIT";
    case 14:
        return "GVAR";
    case 16:
        return "METEOSAT";
    case 17:
        return "NOAA 12";
    case 18:
        return "NOAA 14";
    case 19:
        return "NOAA KLM";
    case 20:
        return "Feng Yun";
    case 21:
        return "DMSP";
    case 22:
        return "SeaWiFS";
    case 23:
        return "Metop";
    case 24:
        return "COMS/GK-2A LRIT/HRIT/UHRIT";
    case 25:
        return "Electro-L LRIT/HRIT";
    case 26:
        return "GOES HRIT";
    case 27:
        return "GOES ABI";
    case 28:
        return "Product";
    case 29:
        return "IPOPP NCC Albedo";
    case 30:
        return "IPOPP Brightness Temperature";
    default:
        return "(unknown)";
    }
}
