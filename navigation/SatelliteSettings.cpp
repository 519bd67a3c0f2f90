/*
 * Keeps the settings of polar satellites and moves them between memory, the registry, an archive
 * and the orbit engine's record. One table of names and member pointers drives reading and writing
 * in the registry, while the archive has its own versioned field order. Orbital elements are
 * refreshed from element and TBUS files, which can also yield the direction of a pass. The list of
 * satellites remembers a fingerprint of what it last found stored, and later merges compare three
 * states: remembered, stored now and in memory. Merging must come before writing changes, because
 * it renews the remembered state that the writing compares with.
 */
#include "navigation/SatelliteSettings.h"

#include "calibration/BaseAVHRRCalibration.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "navigation/OrbitEngine.h"
#include "navigation/PolarDataTypeCodes.h"
#include "navigation/TextFile.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"
#include "platform/base/SharedSettings.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <strings.h>
#include <variant>
#include <vector>

namespace {

// One registry value of a satellite: a text, a number, a flag, or a decimal
// stored as text in its format.
struct TRegistryValue {
    const char* name;
    // Points into the satellite the table was made from, so a table must not outlive that object.
    // The pointer's type selects the registry form: text and decimals as strings, numbers and
    // flags as DWORDs.
    std::variant<std::string*, int*, bool*, double*> member;
    // Needed for decimals, which go through it in both directions; it stays null for the other
    // kinds.
    const char* format = nullptr;
};

// The values in their stored order. The calibrations follow the first
// kValuesBeforeCalibrations of them.
constexpr size_t kValuesBeforeCalibrations = 3;

// The order is also an order of dependence: the data type and calibration type must be read before
// the calibrations are built, and the data type before the mode, whose default comes from it. An
// entry added among the first three means changing kValuesBeforeCalibrations as well.
std::vector<TRegistryValue> RegistryValues(CSatelliteSettings& s)
{
    return {
        {"Name", &s.m_name},
        {"Data type", &s.m_dataType},
        {"Calibration type", &s.m_calibrationType},
        {"Use frequency preset", &s.m_useFrequencyPreset},
        {"Frequency preset", &s.m_frequencyPreset},
        {"Frequency", &s.m_frequency, "%.4f"},
        {"Polarisation", &s.m_polarisation},
        {"Swathe", &s.m_swathe, "%.4f"},
        {"Scan rate", &s.m_scanRate},
        {"Pred data file", &s.m_elementFileName},
        {"Pred data name", &s.m_elementSetName},
        {"Pred data epoch", &s.m_epoch, "%.8f"},
        {"Pred data RAAN", &s.m_raan, "%.8f"},
        {"Pred data AoP", &s.m_argumentOfPerigee, "%.8f"},
        {"Pred data eccen", &s.m_eccentricity, "%.8f"},
        {"Pred data incl", &s.m_inclination, "%.8f"},
        {"Pred data drag", &s.m_drag, "%.8f"},
        {"Pred data MA", &s.m_meanAnomaly, "%.8f"},
        {"Pred data MM", &s.m_meanMotion, "%.8f"},
        {"Pred data MMTD1", &s.m_meanMotionDot, "%.8f"},
        {"Pred data MMTD2", &s.m_meanMotionDotDot, "%.8f"},
        {"Pred data line 1", &s.m_elementLine1},
        {"Pred data line 2", &s.m_elementLine2},
        {"TBUS file", &s.m_tbusFileName},
        {"TBUS name", &s.m_tbusName},
        {"TBUS data", &s.m_tbusData},
        {"Mode", &s.m_mode},
        {"Attitude bias valid", &s.m_attitudeBiasValid},
        {"Attitude bias pitch", &s.m_pitchBias, "%.8f"},
        {"Attitude bias roll", &s.m_rollBias, "%.8f"},
        {"Attitude bias yaw", &s.m_yawBias, "%.8f"},
        {"Yaw steering valid", &s.m_yawSteeringValid},
        {"Yaw steering pitch cx", &s.m_yawSteeringCx, "%.8f"},
        {"Yaw steering roll cy", &s.m_yawSteeringCy, "%.8f"},
        {"Yaw steering yaw cz", &s.m_yawSteeringCz, "%.8f"},
    };
}

// Reads a value with the member's current contents as its default.
void ReadValue(HKEY* key, const TRegistryValue& v)
{
    if (auto* text = std::get_if<std::string*>(&v.member)) {
        std::string read;
        // The default is passed as the member's present text, so what Reset or an earlier read
        // left there stands in for a missing value.
        ReadRegistryString(key, v.name, &read, **text);
        **text = read;
    } else if (auto* number = std::get_if<int*>(&v.member)) {
        uint32_t read = 0;
        // Negative numbers travel as their unsigned bit pattern: -1, the unset data type, goes out
        // as 4294967295 and comes back as -1.
        ReadRegistryDword(key, v.name, &read, static_cast<uint32_t>(**number));
        **number = static_cast<int>(read);
    } else if (auto* flag = std::get_if<bool*>(&v.member)) {
        uint32_t read = 0;
        ReadRegistryDword(key, v.name, &read, **flag ? 1 : 0);
        **flag = read != 0;
    } else if (auto* decimal = std::get_if<double*>(&v.member)) {
        std::string read;
        // The default passes through the stored format too, so 137.5 is offered as "137.5000"
        // under "%.4f".
        if (ReadRegistryString(key, v.name, &read, plat::FormatRuntime(v.format, **decimal)) == 0) {
            // A text that is no finite number keeps the value it replaces.
            char* end = nullptr;
            // strtod leaves end at the start of the text when it finds no number, which tells
            // "abc" from a real "0". The finite test is separate because strtod also accepts "inf"
            // and "nan".
            const double value = std::strtod(read.c_str(), &end);
            if (end != read.c_str() && std::isfinite(value))
                **decimal = value;
        }
    }
}

void WriteValue(HKEY* key, const TRegistryValue& v)
{
    if (auto* text = std::get_if<std::string*>(&v.member)) {
        WriteRegistryString(key, v.name, *text);
    } else if (auto* number = std::get_if<int*>(&v.member)) {
        const uint32_t value = static_cast<uint32_t>(**number);
        WriteRegistryDword(key, v.name, &value);
    } else if (auto* flag = std::get_if<bool*>(&v.member)) {
        const uint32_t value = **flag ? 1 : 0;
        WriteRegistryDword(key, v.name, &value);
    } else if (auto* decimal = std::get_if<double*>(&v.member)) {
        // The format limits what is kept: with "%.8f" an eccentricity of 0.00123456789 is stored
        // as "0.00123457".
        const std::string value = plat::FormatRuntime(v.format, **decimal);
        WriteRegistryString(key, v.name, &value);
    }
}

// Everything of a satellite that is stored: its record, and its texts as they
// are (the record holds them in a code page that may not tell two apart).
std::string Fingerprint(const CSatelliteSettings& satellite)
{
    // Serialize is not const because it also loads, so a copy is stored in place of the caller's
    // object.
    CSatelliteSettings copy(satellite);
    plat::MemoryStream stream;
    try {
        plat::Archive ar(stream, plat::Archive::store);
        copy.Serialize(ar);
        // Closed before the stream is read, so that nothing is left waiting in the archive.
        ar.Close();
    } catch (const std::exception&) {
        // A record that cannot be made is never equal to a stored one.
        return std::string(1, '\x01') + std::to_string(reinterpret_cast<uintptr_t>(&satellite));
    }
    std::string print(stream.data().begin(), stream.data().end());
    for (const TRegistryValue& v : RegistryValues(copy))
        if (auto* text = std::get_if<std::string*>(&v.member)) {
            // The zero byte separates neighbouring texts: without it "ab" followed by "c" would
            // give the same print as "a" followed by "bc".
            print += '\0';
            print += **text;
        }
    return print;
}

// Radians per minute in one revolution per day, and the factor of the mean
// motion derivatives between revolutions per day powers and radians per minute powers.
constexpr double kRevsPerDayToRadPerMin = 0.004363323129985824;
// This is 2π / 1440², turning revolutions per day² into radians per minute². The second derivative
// needs one more division by 1440, which its users apply themselves.
constexpr double kDerivativeFactor = 3.0300855069346e-6;
constexpr double kDegreesPerRadian = 57.29577951308232;

// A satellite's sub-key name as its identifier: plain decimal digits within
// the range that still leaves room for the next identifier.
bool ParseIdentifier(const std::string& name, int* id)
{
    // Ten digits are enough for the int range and cannot overflow the long long below. Leading
    // zeros pass, so "007" and "7" both give 7.
    if (name.empty() || name.size() > 10)
        return false;
    long long value = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // INT_MAX itself is refused because the list computes id + 1 for the next identifier.
    if (value >= INT_MAX)
        return false;
    *id = static_cast<int>(value);
    return true;
}

// Clamps before the cast, since converting a double outside the int16_t range is undefined. 40000
// becomes 32767, 5.9 is cut to 5, and NaN or an infinity becomes 0.
int16_t ClampToInt16(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// Bulletins arrive with two characters of the transmission ahead of their
// heading and of their closing "NNNN".
bool IsBulletinMarker(const std::string& line, const char* marker)
{
    // Six is the two leading characters plus the four of the marker; the length test also keeps
    // compare from throwing on a short line.
    return line.size() >= 6 && line.compare(2, 4, marker) == 0;
}

// Cuts white space from both ends; a text of nothing but white space gives an empty one, since
// both indices then meet at its end. The casts matter because isspace is undefined for negative
// char values.
std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

} // namespace

// ---------------------------------------------------------------------------
// CSatelliteSettings

CSatelliteSettings::CSatelliteSettings()
{
    Reset(false);
}

// The base is built empty and then filled by CopyFrom like everything else. A new member must
// therefore be added to CopyFrom, or it is lost in each copy, including the one Fingerprint makes.
CSatelliteSettings::CSatelliteSettings(const CSatelliteSettings& other) : CSettings()
{
    CopyFrom(other);
}

// Brings the satellite's own fields to their unset state. The base is reset on request only,
// because Serialize calls this after the base has already been loaded.
void CSatelliteSettings::Reset(bool includeBases)
{
    if (includeBases)
        CSettings::Reset(true);
    m_name.clear();
    // -1 marks a type not yet chosen; 0 is a real data type, as SetDefaultCalibrations shows.
    m_dataType = -1;
    m_calibrationType = -1;
    m_calibrations.SetDefaults();
    m_useFrequencyPreset = true;
    m_frequencyPreset = 0;
    m_frequency = 0;
    m_polarisation = 0;
    m_swathe = 0;
    m_scanRate = 0;
    m_elementFileName.clear();
    m_elementSetName.clear();
    m_epoch = m_raan = m_argumentOfPerigee = m_eccentricity = m_inclination = 0;
    m_drag = m_meanAnomaly = m_meanMotion = m_meanMotionDot = m_meanMotionDotDot = 0;
    m_elementLine1.clear();
    m_elementLine2.clear();
    m_tbusFileName.clear();
    m_tbusName.clear();
    m_tbusData.clear();
    m_mode = -1;
    m_attitudeBiasValid = false;
    m_pitchBias = m_rollBias = m_yawBias = 0;
    m_yawSteeringValid = false;
    m_yawSteeringCx = m_yawSteeringCy = m_yawSteeringCz = 0;
    // These three are results of UpdateOrbitalElements and go neither to the registry nor to an
    // archive. A satellite just read back therefore counts as not updated.
    m_passDirection = 0;
    m_elementsRead = false;
    m_tbusRead = false;
}

CSettings& CSatelliteSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // Given settings of another kind, the copy ends with the base part. Copying onto itself stops
    // here too.
    const auto* o = dynamic_cast<const CSatelliteSettings*>(&other);
    if (!o || o == this)
        return *this;
    m_name = o->m_name;
    m_dataType = o->m_dataType;
    m_calibrationType = o->m_calibrationType;
    m_calibrations.CopyFrom(o->m_calibrations);
    m_useFrequencyPreset = o->m_useFrequencyPreset;
    m_frequencyPreset = o->m_frequencyPreset;
    m_frequency = o->m_frequency;
    m_polarisation = o->m_polarisation;
    m_swathe = o->m_swathe;
    m_scanRate = o->m_scanRate;
    m_elementFileName = o->m_elementFileName;
    m_elementSetName = o->m_elementSetName;
    m_epoch = o->m_epoch;
    m_raan = o->m_raan;
    m_argumentOfPerigee = o->m_argumentOfPerigee;
    m_eccentricity = o->m_eccentricity;
    m_inclination = o->m_inclination;
    m_drag = o->m_drag;
    m_meanAnomaly = o->m_meanAnomaly;
    m_meanMotion = o->m_meanMotion;
    m_meanMotionDot = o->m_meanMotionDot;
    m_meanMotionDotDot = o->m_meanMotionDotDot;
    m_elementLine1 = o->m_elementLine1;
    m_elementLine2 = o->m_elementLine2;
    m_tbusFileName = o->m_tbusFileName;
    m_tbusName = o->m_tbusName;
    m_tbusData = o->m_tbusData;
    m_mode = o->m_mode;
    m_attitudeBiasValid = o->m_attitudeBiasValid;
    m_pitchBias = o->m_pitchBias;
    m_rollBias = o->m_rollBias;
    m_yawBias = o->m_yawBias;
    m_yawSteeringValid = o->m_yawSteeringValid;
    m_yawSteeringCx = o->m_yawSteeringCx;
    m_yawSteeringCy = o->m_yawSteeringCy;
    m_yawSteeringCz = o->m_yawSteeringCz;
    m_passDirection = o->m_passDirection;
    m_elementsRead = o->m_elementsRead;
    m_tbusRead = o->m_tbusRead;
    return *this;
}

// Rebuilds the calibration planes from the data type and calibration type, which must be set
// first. Data types 0, 2 and 3 get five planes, 1 gets ten, 5 gets one, and others get none.
bool CSatelliteSettings::SetDefaultCalibrations()
{
    m_calibrations.SetDefaults();
    int planes = 0;
    switch (m_dataType) {
    case 0:
    case 2:
    case 3:
        planes = 5;
        break;
    case 1:
        planes = 10;
        break;
    case 5:
        planes = 1;
        break;
    default:
        break;
    }
    // Types 17 to 20, 22 and 23 are told which channel they serve; the channel index equals the
    // plane number, counted from 0.
    const bool channelled = m_calibrationType >= 17 && m_calibrationType <= 23 && m_calibrationType != 21;
    for (int n = 0; n < planes; ++n) {
        // The factory's answer is tested before use, but the plane is set in either case, so a
        // null result is stored as it is.
        auto calibration = CreateCalibration(m_calibrationType);
        if (calibration && channelled)
            if (auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(calibration.get()))
                avhrr->SetChannelIndex(n);
        m_calibrations.SetAt(n, std::move(calibration));
    }
    return true;
}

// With presets in use the typed frequency is ignored: preset 2 gives 1702.5, and an index outside
// 0 to 3 gives 0.
double CSatelliteSettings::GetFrequency() const
{
    if (!m_useFrequencyPreset)
        return m_frequency;
    static const double kPresets[4] = {1691.0, 1698.0, 1702.5, 1707.0};
    return m_frequencyPreset >= 0 && m_frequencyPreset < 4 ? kPresets[m_frequencyPreset] : 0.0;
}

// Takes over the elements and the TBUS text but not the file and set names, so the next update
// still reads this satellite's own sources. A null source changes nothing and returns false.
bool CSatelliteSettings::CopyPredictionData(const CSatelliteSettings* other)
{
    if (!other)
        return false;
    m_epoch = other->m_epoch;
    m_raan = other->m_raan;
    m_argumentOfPerigee = other->m_argumentOfPerigee;
    m_eccentricity = other->m_eccentricity;
    m_inclination = other->m_inclination;
    m_drag = other->m_drag;
    m_meanAnomaly = other->m_meanAnomaly;
    m_meanMotion = other->m_meanMotion;
    m_meanMotionDot = other->m_meanMotionDot;
    m_meanMotionDotDot = other->m_meanMotionDotDot;
    m_elementLine1 = other->m_elementLine1;
    m_elementLine2 = other->m_elementLine2;
    m_tbusData = other->m_tbusData;
    return true;
}

// Fills a fresh record, so nothing of its former contents survives. Angles go from degrees to
// radians and mean motion from revolutions per day to radians per minute: 14.2 becomes about
// 0.06196. TakeElements is the reverse and must use the same factors.
bool CSatelliteSettings::GetOrbitRecord(TOrbitRecord* record) const
{
    if (!record)
        return false;
    *record = TOrbitRecord();
    record->predictionEnable[0] = record->predictionEnable[1] = 1;
    record->windowFirst[0] = 0;
    record->windowLast[0] = 1439;
    record->windowFirst[1] = 1439;
    record->windowLast[1] = 1439;
    record->scanAngle = static_cast<float>(m_swathe);
    // The settings keep an int while the record has sixteen bits, hence the clamp.
    record->linesPerSecond = ClampToInt16(m_scanRate);
    record->newElements = 1;
    record->meanAnomaly = m_meanAnomaly / kDegreesPerRadian;
    record->node = m_raan / kDegreesPerRadian;
    record->argumentOfPerigee = m_argumentOfPerigee / kDegreesPerRadian;
    record->inclination = m_inclination / kDegreesPerRadian;
    record->eccentricity = m_eccentricity;
    record->meanMotion = m_meanMotion * kRevsPerDayToRadPerMin;
    record->halfFirstDerivative = m_meanMotionDot * kDerivativeFactor;
    // Revolutions per day³ need 2π / 1440³; the shared factor holds 1440², and the last 1440 is
    // divided out here.
    record->sixthSecondDerivative = m_meanMotionDotDot * kDerivativeFactor / 1440.0;
    record->bstar = m_drag;
    record->epoch = m_epoch;
    return true;
}

// The elements of a record in the units the settings keep.
static void TakeElements(CSatelliteSettings& s, const TOrbitRecord& record)
{
    // Undoes the conversions of GetOrbitRecord. The two element lines are not touched, so a caller
    // that wants them in step with the numbers must set them itself.
    s.m_epoch = record.epoch;
    s.m_raan = record.node * kDegreesPerRadian;
    s.m_argumentOfPerigee = record.argumentOfPerigee * kDegreesPerRadian;
    s.m_inclination = record.inclination * kDegreesPerRadian;
    s.m_meanAnomaly = record.meanAnomaly * kDegreesPerRadian;
    s.m_eccentricity = record.eccentricity;
    s.m_drag = record.bstar;
    s.m_meanMotion = record.meanMotion / kRevsPerDayToRadPerMin;
    s.m_meanMotionDot = record.halfFirstDerivative / kDerivativeFactor;
    s.m_meanMotionDotDot = record.sixthSecondDerivative * 1440.0 / kDerivativeFactor;
}

bool CSatelliteSettings::SetElementsFromOrbitRecord(const TOrbitRecord* record)
{
    if (!record)
        return false;
    // The name field may be filled to its last byte with no terminating zero, so the length is
    // bounded by the field's size.
    m_name.assign(record->satelliteName, strnlen(record->satelliteName, sizeof record->satelliteName));
    m_dataType = GetPolarDataTypeFromElementCode(record->dataFormat);
    m_swathe = record->scanAngle;
    m_scanRate = record->linesPerSecond;
    TakeElements(*this, *record);
    return true;
}

// Reads the elements, then the element lines, then the TBUS bulletin, and returns true when both
// sources were read or are not configured. The direction is worked out only for a given pass time
// and more than 12 lines. Elements that cannot be read leave the former numbers in place.
bool CSatelliteSettings::UpdateOrbitalElements(const std::string& folder, const CTime& passTime, int lines)
{
    // Cleared first, so a failure further down cannot leave the result of an earlier update
    // standing.
    m_passDirection = 0;
    m_elementsRead = false;
    if (m_elementFileName.empty()) {
        // With no element file named there is nothing to fetch, and that counts as success.
        m_elementsRead = true;
    } else {
        std::string path;
        ComposePath(folder, m_elementFileName, &path);
        TOrbitRecord record;
        if (COrbitEngine::ReadTwoLineElements(path, m_elementSetName, &record) == 0) {
            TakeElements(*this, record);
            m_elementsRead = true;
            if (passTime.GetTime() != 0 && lines > 12) {
                TStationRecord station;
                // The station is put at zero height, longitude and latitude, because the
                // comparison below uses the satellite's latitude and nothing relative to the
                // station.
                std::snprintf(station.height, sizeof station.height, "0");
                std::snprintf(station.westLongitude, sizeof station.westLongitude, "0");
                std::snprintf(station.latitude, sizeof station.latitude, "0");
                TObservation observation;
                std::snprintf(observation.year, sizeof observation.year, "%4d", GetUTCYear(passTime));
                std::snprintf(observation.month, sizeof observation.month, "%2d", GetUTCMonth(passTime));
                std::snprintf(observation.day, sizeof observation.day, "%2d", GetUTCDay(passTime));
                // Minutes since midnight UTC, with seconds as a fraction: 06:30:45 gives 390.75.
                // The double remainder keeps the seconds between 0 and 59 for times before 1970,
                // where % alone would be negative: -1 becomes 59.
                const double clock = GetUTCHour(passTime) * 60.0 + GetUTCMinute(passTime) +
                                     (passTime.GetTime() % 60 + 60) % 60 / 60.0;
                COrbitEngine engine;
                double latitude[2] = {};
                bool located = true;
                for (int n = 0; n < 2 && located; ++n) {
                    observation.startMinutes = clock + (lines / 2 + (n ? 4 : -4)) / 360.0;
                    // Set again before each call, because both samples hand over the same record
                    // by address.
                    record.newElements = 1;
                    located = engine.LocateAtPassStart(station, &record, &observation) == 0;
                    latitude[n] = observation.latitude;
                }
                // Elements that cannot be propagated to the pass give no direction.
                if (located)
                    m_passDirection = latitude[1] > latitude[0] ? 4 : 5;
            }
        }
        std::string nameLine, line1, line2;
        // A separate search of the same file for the original text. If it fails, the former lines
        // stay and the result of the update is not affected.
        if (COrbitEngine::FindTwoLineElements(path, m_elementSetName, &nameLine, &line1, &line2) == 0) {
            m_elementLine1 = line1;
            m_elementLine2 = line2;
        }
    }
    // Either name being empty means no TBUS source is configured, which counts as read.
    m_tbusRead = m_tbusFileName.empty() || m_tbusName.empty() ? true : ReadTBUS(folder);
    return m_elementsRead && m_tbusRead;
}

// Looks for the first bulletin whose third line carries the wanted name and keeps it whole, from
// heading to closing marker. The stored bulletin is replaced on a match and not before, so a
// missing file or name leaves the old text in place.
bool CSatelliteSettings::ReadTBUS(const std::string& folder)
{
    if (m_tbusFileName.empty() || m_tbusName.empty())
        return true;
    std::string path;
    ComposePath(folder, m_tbusFileName, &path);
    std::string text;
    if (!ReadNavigationTextFile(path, &text))
        return false;
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Drops the carriage return of a CRLF ending, so both kinds of line ending give the same
        // lines; the bulletin is put together again with CRLF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lines under five characters go before any counting, so blank lines between the heading
        // lines do not shift the name from its third place.
        if (line.size() >= 5)
            lines.push_back(std::move(line));
        start = end + 1;
    }
    for (size_t i = 0; i < lines.size();) {
        if (!IsBulletinMarker(lines[i], "TBUS")) {
            ++i;
            continue;
        }
        // The heading is the marker line and the two after it; near the end of the file fewer may
        // remain, and such a stump can never match.
        const size_t headerEnd = std::min(i + 3, lines.size());
        std::string bulletin;
        for (size_t n = i; n < headerEnd; ++n)
            bulletin += lines[n] + "\r\n";
        // The name starts at the ninth character of the third line. Requiring at least 8
        // characters keeps substr(8) within bounds; a line of exactly 8 gives an empty name. The
        // comparison is case-sensitive.
        const bool match =
            headerEnd - i == 3 && lines[i + 2].size() > 7 && TrimBlanks(lines[i + 2].substr(8)) == m_tbusName;
        i = headerEnd;
        if (match) {
            // Copies up to and including the closing marker, or to the end of the text when there
            // is none.
            for (; i < lines.size(); ++i) {
                bulletin += lines[i] + "\r\n";
                if (IsBulletinMarker(lines[i], "NNNN"))
                    break;
            }
            m_tbusData = bulletin;
            return true;
        }
        // Skips the body of an unwanted bulletin, so a heading-like line inside it is not taken
        // for a new one. The scan stops on the closing marker, which the outer loop then steps
        // over.
        while (i < lines.size() && !IsBulletinMarker(lines[i], "NNNN"))
            ++i;
    }
    return false;
}

// Reads the satellite in the table's order, with the calibrations between their types and the
// rest. Without reset, values missing from the registry keep what the object already holds, apart
// from the mode and the calibrations. The result is false when the key, the base part or the
// calibrations cannot be read.
bool CSatelliteSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Must precede the reads, since each member's current contents serve as its default.
    if (reset)
        Reset(false);
    if (!CSettings::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    const std::vector<TRegistryValue> values = RegistryValues(*this);
    bool calibrationsRead = false;
    for (size_t i = 0; i < values.size(); ++i) {
        // By now the name, data type and calibration type are in, so the planes can be created to
        // match them before their own values are read into them.
        if (i == kValuesBeforeCalibrations) {
            SetDefaultCalibrations();
            calibrationsRead = m_calibrations.ReadRegistry(root, keyPath + "\\Calibrations", true, nullptr);
        }
        // A missing mode reads as the data type's default, whatever the reset left.
        if (int* const* number = std::get_if<int*>(&values[i].member); number && *number == &m_mode)
            m_mode = GetPolarDataTypeDefaultMode(m_dataType);
        ReadValue(&key, values[i]);
    }
    CloseKey(key, openKey);
    return calibrationsRead;
}

bool CSatelliteSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    // One record, one transaction: a program killed half way leaves the
    // satellite as it was, not some of its values new.
    return WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        if (!CSettings::WriteRegistry(root, keyPath, *key))
            return false;
        const std::vector<TRegistryValue> values = RegistryValues(*this);
        bool calibrationsWritten = false;
        for (size_t i = 0; i < values.size(); ++i) {
            // Written at the same place in the sequence at which ReadRegistry reads them, which
            // keeps the two loops parallel.
            if (i == kValuesBeforeCalibrations)
                calibrationsWritten = m_calibrations.WriteRegistry(root, keyPath + "\\Calibrations", nullptr);
            WriteValue(key, values[i]);
        }
        return calibrationsWritten;
    });
}

// One routine for both directions, so the order of the calls is the record's format. New fields
// belong at the end, behind a higher version number; a field moved or inserted earlier would make
// existing records unreadable.
void CSatelliteSettings::Serialize(plat::Archive& ar)
{
    CSettings::Serialize(ar);
    // Stored as 32 bits whatever the size of int.
    auto i32 = [&ar](int& v) {
        if (ar.IsStoring()) {
            ar << static_cast<int32_t>(v);
        } else {
            int32_t x;
            ar >> x;
            v = x;
        }
    };
    auto flag = [&ar](bool& b) {
        if (ar.IsStoring())
            ar.WriteBool(b);
        else
            b = ar.ReadBool();
    };
    auto f64 = [&ar](double& v) {
        if (ar.IsStoring())
            ar << v;
        else
            ar >> v;
    };
    auto text = [&ar](std::string& s) {
        if (ar.IsStoring())
            ar.WriteString(s);
        else
            s = ar.ReadString();
    };
    // When storing, 5 is written; when loading, the number in the record replaces it and steers
    // the tests below.
    int version = 5;
    i32(version);
    // Fields an older record lacks take these defaults. The base was loaded just above, so it must
    // not be reset with them.
    if (ar.IsLoading())
        Reset(false);
    text(m_name);
    i32(m_dataType);
    i32(m_calibrationType);
    m_calibrations.Serialize(ar);
    flag(m_useFrequencyPreset);
    i32(m_frequencyPreset);
    f64(m_frequency);
    i32(m_polarisation);
    f64(m_swathe);
    i32(m_scanRate);
    text(m_elementFileName);
    text(m_elementSetName);
    // These ten follow one another without names or counts, so their order in this list is part of
    // the format.
    for (double* v : {&m_epoch, &m_raan, &m_argumentOfPerigee, &m_eccentricity, &m_inclination, &m_drag,
                      &m_meanAnomaly, &m_meanMotion, &m_meanMotionDot, &m_meanMotionDotDot})
        f64(*v);
    // Older forms without a mode take the data type's default.
    m_mode = ar.IsLoading() ? GetPolarDataTypeDefaultMode(m_dataType) : m_mode;
    // Each step adds to the one before: a version 3 record holds the element lines and the TBUS
    // texts, then ends, leaving the default mode and the cleared attitude values.
    if (version >= 2) {
        text(m_elementLine1);
        text(m_elementLine2);
    }
    if (version >= 3) {
        text(m_tbusFileName);
        text(m_tbusName);
        text(m_tbusData);
    }
    if (version >= 4)
        i32(m_mode);
    if (version >= 5) {
        flag(m_attitudeBiasValid);
        f64(m_pitchBias);
        f64(m_rollBias);
        f64(m_yawBias);
        flag(m_yawSteeringValid);
        f64(m_yawSteeringCx);
        f64(m_yawSteeringCy);
        f64(m_yawSteeringCz);
    }
}

// ---------------------------------------------------------------------------
// CSatelliteSettingsArray

void CSatelliteSettingsArray::Reset(bool includeBases)
{
    if (includeBases)
        CSettings::Reset(true);
    // The remembered stored state is deliberately outside this reset: against the same key, an
    // emptied list then merges as one whose satellites were deleted here.
    m_satellites.clear();
    m_nextId = 0;
    m_updateTime = 0;
}

CSettings& CSatelliteSettingsArray::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CSatelliteSettingsArray*>(&other); o && o != this) {
        m_nextId = o->m_nextId;
        m_updateTime = o->m_updateTime;
        m_satellites = o->m_satellites;
        // The remembered state goes along, so an edited copy can be merged and written with the
        // same knowledge of the registry as its source.
        m_stored = o->m_stored;
    }
    return *this;
}

// Replaces the list with the satellites stored below the key and remembers their state for later
// merges. A satellite whose own read fails is left out, and the reading goes on.
bool CSatelliteSettingsArray::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    // Counted before reading: a change made while the list is read is seen
    // as a change at the next look.
    const uint64_t hiveChanges = plat::RegistryChangeCount(openKey ? openKey : root);
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        Reset(false);
    uint32_t next = 0;
    ReadRegistryDword(&key, "Next ID", &next, 0);
    // An identifier past the int range could never be handed out; the
    // satellites' own identifiers raise it again below.
    m_nextId = next < static_cast<uint32_t>(INT_MAX) ? static_cast<int>(next) : 0;
    // Cleared even without reset, so satellites no longer stored do not linger in the list.
    m_satellites.clear();
    std::string name;
    for (uint32_t index = 0; EnumRegistryKey(key, index, &name) == 0; ++index) {
        // A sub-key that is no identifier would otherwise be filed as satellite 0
        // and replace it.
        int id = 0;
        if (!ParseIdentifier(name, &id))
            continue;
        CSatelliteSettings satellite;
        if (!satellite.ReadRegistry(root, keyPath + "\\" + name, true, nullptr))
            continue;
        m_satellites[id] = satellite;
        // Repairs a stored counter that is too low: a counter of 3 beside a sub-key "7" becomes 8.
        // The sum cannot overflow, because ParseIdentifier refuses INT_MAX.
        m_nextId = std::max(m_nextId, id + 1);
    }
    CloseKey(key, openKey);
    NoteStored(root, keyPath, hiveChanges);
    return true;
}

// Stores the whole list without looking at what others have changed, unlike
// WriteChangesToRegistry. The state is remembered only when the transaction has succeeded.
bool CSatelliteSettingsArray::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    // The old satellites are deleted before the new ones are written.
    uint64_t hiveChanges = 0;
    const bool done = WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        const uint32_t next = static_cast<uint32_t>(m_nextId);
        bool ok = WriteRegistryDword(key, "Next ID", &next) == 0;
        std::string name;
        // Always asks for index 0, because each deletion moves the remaining sub-keys down. The
        // guard ends the loop should a deleted key keep turning up.
        for (int guard = 0; guard < 100000 && EnumRegistryKey(*key, 0, &name) == 0; ++guard)
            if (DeleteRegistryKeyTree(key, name) != 0)
                break;
        for (auto& [id, satellite] : m_satellites)
            if (!satellite.WriteRegistry(root, keyPath + plat::Format("\\%d", id), nullptr))
                ok = false;
        // Counted after the list's own writes, so that these are not later taken for somebody
        // else's.
        hiveChanges = plat::RegistryChangeCount(openKey ? openKey : root);
        return ok;
    });
    if (done)
        NoteStored(root, keyPath, hiveChanges);
    return done;
}

// Records what the key holds as the common ancestor for the next merge. It must be called while
// memory and registry agree, since the prints are made from the satellites in memory.
void CSatelliteSettingsArray::NoteStored(HKEY root, const std::string& keyPath, uint64_t hiveChanges)
{
    m_stored.root = root;
    m_stored.keyPath = keyPath;
    m_stored.fingerprints.clear();
    for (const auto& [id, satellite] : m_satellites)
        m_stored.fingerprints[id] = Fingerprint(satellite);
    m_stored.nextId = m_nextId;
    m_stored.hiveChanges = hiveChanges;
}

bool CSatelliteSettingsArray::RegistryChanged() const
{
    // A list that was never read or written has no root yet and always counts as changed.
    return !m_stored.root || plat::RegistryChangeCount(m_stored.root) != m_stored.hiveChanges;
}

// Brings in what others stored since this list last looked. A satellite changed on one side takes
// that side's state, deletions included. If both sides changed it, the one in memory stays, except
// when both added different satellites under one identifier: then both are kept. Nothing is
// written from the list here.
bool CSatelliteSettingsArray::MergeStored(HKEY root, const std::string& keyPath)
{
    // Read into a list of its own, so a failed read leaves this one as it was.
    CSatelliteSettingsArray stored;
    if (!stored.ReadRegistry(root, keyPath, true))
        return false;
    // A list that was never read from this key has seen nothing stored there.
    const bool sameList = m_stored.root == root && m_stored.keyPath == keyPath;
    const std::map<int, std::string> nothing;
    const std::map<int, std::string>& base = sameList ? m_stored.fingerprints : nothing;
    const std::map<int, std::string>& now = stored.m_stored.fingerprints;

    // The union of all three states, so that satellites deleted on one side are looked at as well.
    std::set<int> ids;
    for (const auto& [id, print] : base)
        ids.insert(id);
    for (const auto& [id, print] : now)
        ids.insert(id);
    for (const auto& [id, satellite] : m_satellites)
        ids.insert(id);
    std::vector<CSatelliteSettings> displaced;
    for (const int id : ids) {
        const auto b = base.find(id);
        const auto n = now.find(id);
        const auto m = m_satellites.find(id);
        const bool inBase = b != base.end(), inStored = n != now.end(), inMemory = m != m_satellites.end();
        // True for one added, deleted or altered in the registry. The prints are compared only
        // when both exist, because the first test has then found inStored and inBase equal.
        const bool storedChanged = inStored != inBase || (inStored && n->second != b->second);
        // Here memory is already right: an edit, addition or deletion made in this list stands,
        // and an untouched satellite is the same on both sides.
        if (!storedChanged)
            continue;
        const std::string print = inMemory ? Fingerprint(m->second) : std::string();
        // The same test for memory. Reading b->second is valid because a satellite in memory but
        // not in the base has already made the first test true.
        const bool changedHere = inMemory != inBase || (inMemory && print != b->second);
        if (!changedHere) {
            if (inStored)
                m_satellites[id] = stored.m_satellites[id];
            else
                m_satellites.erase(id);
        } else if (!inBase && inStored && inMemory && print != n->second) {
            // The stored satellite keeps the identifier, since others may already use it, and the
            // local one waits for a new number until all identifiers are known.
            displaced.push_back(m->second);
            m->second = stored.m_satellites[id];
        }
    }
    // Raised above both counters and the highest identifier in use before anything is renumbered.
    // If both sides added a satellite 5, the stored one stays 5, the counter reaches 6, and the
    // local one becomes 6.
    m_nextId = std::max(m_nextId, stored.m_nextId);
    if (!m_satellites.empty())
        m_nextId = std::max(m_nextId, m_satellites.rbegin()->first + 1);
    for (CSatelliteSettings& satellite : displaced)
        m_satellites[m_nextId++] = satellite;
    // From here the comparison base is the registry as just read, not the merged list, so local
    // changes still show up as differences to be written.
    m_stored = stored.m_stored;
    return true;
}

// Brings the list up to date with the registry without storing the list's own changes; for that
// there is WriteChangesToRegistry.
bool CSatelliteSettingsArray::MergeRegistry(HKEY root, const std::string& keyPath)
{
    // One transaction: the list is read as one state of the hive, and the
    // values a read writes back for missing ones land together.
    plat::RegistryTransaction transaction(root);
    if (transaction.error() != plat::ERROR_SUCCESS || !MergeStored(root, keyPath))
        return false;
    return transaction.Commit() == plat::ERROR_SUCCESS;
}

// Merges first, then deletes, rewrites and adds just what differs from the stored list. Satellites
// that others changed meanwhile are kept by the merge, which WriteRegistry does not attempt.
bool CSatelliteSettingsArray::WriteChangesToRegistry(HKEY root, const std::string& keyPath)
{
    // Nobody writes between the look at the stored list and the writing.
    plat::RegistryTransaction transaction(root);
    if (transaction.error() != plat::ERROR_SUCCESS || !MergeStored(root, keyPath))
        return false;
    HKEY key = OpenKey(root, keyPath, nullptr);
    if (!key)
        return false;
    bool ok = true;
    // The merge has already dropped or kept each satellite, so one that is stored but not in
    // memory was deleted here.
    for (const auto& [id, print] : m_stored.fingerprints)
        if (!m_satellites.count(id) && DeleteRegistryKeyTree(&key, plat::Format("%d", id)) != 0)
            ok = false;
    std::map<int, std::string> written;
    for (auto& [id, satellite] : m_satellites) {
        std::string print = Fingerprint(satellite);
        const auto stored = m_stored.fingerprints.find(id);
        // Equal prints mean the stored record is current, and it is left untouched.
        if (stored == m_stored.fingerprints.end() || stored->second != print) {
            // Calibration planes the satellite no longer has go with the old record.
            const std::string name = plat::Format("%d", id);
            if (DeleteRegistryKeyTree(&key, name) != 0 ||
                !satellite.WriteRegistry(root, keyPath + "\\" + name, nullptr))
                ok = false;
        }
        // Collected apart from the remembered prints, which must not change until the commit has
        // succeeded.
        written[id] = std::move(print);
    }
    if (m_nextId != m_stored.nextId) {
        const uint32_t next = static_cast<uint32_t>(m_nextId);
        if (WriteRegistryDword(&key, "Next ID", &next) != 0)
            ok = false;
    }
    CloseKey(key, nullptr);
    // Taken after the last write of this list, so its own changes are included in the count.
    const uint64_t hiveChanges = plat::RegistryChangeCount(root);
    // On failure the remembered state still describes the registry as the merge found it, so a
    // later attempt finds the same differences again. The root and key path were already set by
    // the merge.
    if (!ok || transaction.Commit() != plat::ERROR_SUCCESS)
        return false;
    m_stored.fingerprints = std::move(written);
    m_stored.nextId = m_nextId;
    m_stored.hiveChanges = hiveChanges;
    return true;
}

// Ignores case and surrounding white space. With several satellites of one name the lowest
// identifier wins, as the map is in ascending order. Without a match, out is left alone.
bool CSatelliteSettingsArray::FindByName(const std::string& name, CSatelliteSettings* out) const
{
    if (!out)
        return false;
    const std::string wanted = Trim(name);
    for (const auto& [id, satellite] : m_satellites) {
        if (strcasecmp(Trim(satellite.GetName()).c_str(), wanted.c_str()) == 0) {
            *out = satellite;
            return true;
        }
    }
    return false;
}

// Lists satellites with either source unread, which includes those never updated since they were
// loaded, because both flags start false.
std::string CSatelliteSettingsArray::GetFailedUpdateNames(int* count) const
{
    std::string names;
    int n = 0;
    for (const auto& [id, satellite] : m_satellites) {
        if (satellite.GetElementsRead() && satellite.GetTBUSRead())
            continue;
        // The counter doubles as the separator test: the first name gets none, later ones a comma,
        // as in "A", "B".
        names += (n++ ? ", " : "") + plat::Format("\"%s\"", satellite.GetName().c_str());
    }
    if (count)
        *count = n;
    return names;
}

// Pairs satellites by identifier, not by name. Those without a partner keep their elements and do
// not count as a failure.
bool CSatelliteSettingsArray::CopyPredictionData(const CSatelliteSettingsArray* other)
{
    if (!other)
        return false;
    bool ok = true;
    for (auto& [id, satellite] : m_satellites) {
        const auto it = other->m_satellites.find(id);
        if (it != other->m_satellites.end() && !satellite.CopyPredictionData(&it->second))
            ok = false;
    }
    // Taking the other list's time makes the two equally new, so IsNewerThan is false in both
    // directions afterwards.
    m_updateTime = other->m_updateTime;
    return ok;
}

bool CSatelliteSettingsArray::IsNewerThan(const CSatelliteSettingsArray* other) const
{
    // Strictly later: equal times, or no list to compare with, give false.
    return other && m_updateTime > other->m_updateTime;
}

// Goes through the whole list even after a failure, so one bad file does not hold up the others.
// The line count of 0 means no pass, so the pass directions end up as 0.
bool CSatelliteSettingsArray::UpdateAllOrbitalElements(const std::string& folder)
{
    bool ok = true;
    for (auto& [id, satellite] : m_satellites)
        if (!satellite.UpdateOrbitalElements(folder, CTime(), 0))
            ok = false;
    // Stamped even when some satellites failed. A steady clock is not disturbed by changes to the
    // system time, but its origin is arbitrary: the value serves to order updates and is no date.
    m_updateTime = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    return ok;
}
