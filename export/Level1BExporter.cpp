#include "export/Level1BExporter.h"

#include "calibration/BaseAVHRRCalibration.h"
#include "calibration/CalibrationArray.h"
#include "calibration/EnhancedCalibration.h"
#include "core/DateTime.h"
#include "navigation/Navigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SatelliteSettings.h"
#include "navigation/SunPosition.h"
#include "navigation/TBUSBulletins.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/Stream.h"
#include "platform/base/TimeFormat.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"
#include "polar/HRPTTimeCode.h"
#include "polar/PassNavigation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

using plat::Format;

namespace {

constexpr int64_t kDayMs = 86400000;

TLineTime FromMs(int64_t ms)
{
    TLineTime t;
    t.ms = ms;
    const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const auto tm = plat::BreakDownUTC(seconds);
    if (tm) {
        t.year = tm->tm_year + 1900;
        t.dayOfYear = tm->tm_yday + 1;
    }
    t.msOfDay = static_cast<int>(((ms % kDayMs) + kDayMs) % kDayMs);
    return t;
}

std::string FormatUTC(int64_t seconds, const char* format)
{
    const auto tm = plat::BreakDownUTC(seconds);
    return tm ? plat::FormatTime(format, *tm).value_or(std::string()) : std::string();
}

// Scaled values are truncated toward zero and kept inside the field.
int32_t Scale32(double v, double factor)
{
    const double x = std::trunc(v * factor);
    if (!std::isfinite(x))
        return 0;
    return static_cast<int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
}

int16_t Scale16(double v, double factor)
{
    const double x = std::trunc(v * factor);
    if (!std::isfinite(x))
        return 0;
    return static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
}

// Days from 1950-01-01 to the instant plus half a second.
int32_t DaysSince1950(int64_t ms)
{
    constexpr int64_t k1950 = -631152000000LL; // 1950-01-01 in ms since 1970
    const int64_t d = ms + 500 - k1950;
    return static_cast<int32_t>(d >= 0 ? d / kDayMs : -((-d + kDayMs - 1) / kDayMs));
}

// The Earth's distance from the sun in astronomical units at an instant (ms since 1970), by the
// almanac's low-precision formula: within 0.0001 AU.
double EarthSunDistance(int64_t ms)
{
    const double days = double(ms) / double(kDayMs) - 10957.5; // from J2000.0
    const double g = (357.529 + 0.98560028 * days) * 3.14159265358979323846 / 180.0;
    return 1.00014 - 0.01671 * std::cos(g) - 0.00014 * std::cos(2 * g);
}

uint8_t ToEBCDIC(char c)
{
    if (c >= 'A' && c <= 'I')
        return static_cast<uint8_t>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R')
        return static_cast<uint8_t>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z')
        return static_cast<uint8_t>(0xE2 + (c - 'S'));
    if (c >= 'a' && c <= 'i')
        return static_cast<uint8_t>(0x81 + (c - 'a'));
    if (c >= 'j' && c <= 'r')
        return static_cast<uint8_t>(0x91 + (c - 'j'));
    if (c >= 's' && c <= 'z')
        return static_cast<uint8_t>(0xA2 + (c - 's'));
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(0xF0 + (c - '0'));
    if (c == ',')
        return 0x6B;
    if (c == '.')
        return 0x4B;
    if (c == 0)
        return 0;
    return 0x40;
}

} // namespace

// ------------------------------------------------------------------ base

CLevel1BExporter::CLevel1BExporter() = default;
CLevel1BExporter::~CLevel1BExporter() = default;

void CLevel1BExporter::SetStatus(const std::string& text)
{
    m_statusText = text;
    if (m_statusCallback)
        m_statusCallback(text);
}

std::string CLevel1BExporter::GetErrorText() const
{
    switch (m_errorCode) {
    case 0:
        return "the file was exported successfully";
    case -10:
        return "there was a general conversion error";
    case -20:
        return "there was not enough memory available";
    case -30:
        return "memory could not be locked";
    case -40:
        return Format("the tie points file \"%s\" was not found", m_referenceFileName.c_str());
    case -50:
        return "the calibration was not found or was wrong type";
    case -60:
        return Format("the template file \"%s\" was not found", m_referenceFileName.c_str());
    case -90:
        return Format("the satellite was not found in the TBUS data file \"%s\"",
                      m_referenceFileName.c_str());
    case -95:
        return "no two-line elements were found";
    case -100:
        return "no TBUS elements were found";
    case -105:
        return Format("the TBUS bulletin of \"%s\" was found, but its state vector describes no orbit",
                      m_unusableBulletin.c_str());
    case -110:
        return "the start and/or end line time not retrieved";
    case -120:
        return "the TBUS reference data file was not found";
    case -130:
        return Format("the osculating Keplerian elements file \"%s\" was not found",
                      m_referenceFileName.c_str());
    case -140:
        return "the Cartesian elements could not be calculated";
    case -145:
        return "the prediction data could not be obtained";
    case -150:
        return "the input records could not be accessed";
    case -160:
        return Format("the destination file \"%s\" could not be opened for writing",
                      m_destinationFileName.c_str());
    case -170:
        return Format("a problem occurred while writing the destination file \"%s\"",
                      m_destinationFileName.c_str());
    case -220:
        return Format("the \"%s\" satellite is not supported by this format", m_satelliteName.c_str());
    case -230:
        return Format("the signal file \"%s\" could not be created", m_destinationFileName.c_str());
    case -240:
        return "no name has been specified for the signal file";
    default:
        return Format("an unknown error (%d) occurred", m_errorCode);
    }
}

bool CLevel1BExporter::ConvertLineTime(const CHRPTTimeCode* code, int year, int startDay, TLineTime* time)
{
    if (!code || !time || year < 1950 || year > 9999)
        return false;
    const int day = code->GetDayOfYear();
    const int ms = code->GetMillisecondOfDay();
    if (day < 1 || day > 366 || ms < 0 || ms >= kDayMs)
        return false;
    // A pass that runs over New Year's midnight carries day 1 after day 365 or 366.
    if (startDay > 0 && day + 300 < startDay)
        ++year;
    if (day == 366 && !IsLeapYear(year))
        return false;
    const CTime jan1 = MakeUTCTime(year, 1, 1, 0, 0, 0);
    *time = FromMs((jan1.GetTime() + int64_t(day - 1) * 86400) * 1000 + ms);
    return true;
}

int CLevel1BExporter::SpacecraftCodeOfName(const std::string& name)
{
    const size_t at = name.find("NOAA");
    if (at == std::string::npos)
        return 0;
    // "NOAA 19", "NOAA-19" and "NOAA_19" all name satellite 19.
    size_t i = at + 4;
    while (i < name.size() && (name[i] == ' ' || name[i] == '-' || name[i] == '_'))
        ++i;
    if (i >= name.size() || !std::isdigit(static_cast<unsigned char>(name[i])))
        return 0;
    int number = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && number < 1000)
        number = number * 10 + (name[i++] - '0');
    switch (number) {
    case 12:
        return 5;
    case 14:
        return 3;
    case 15:
        return 4;
    case 16:
        return 2;
    case 17:
        return 6;
    case 18:
        return 7;
    case 19:
        return 8;
    default:
        return 0;
    }
}

int CLevel1BExporter::RequiredCalibrationType(int code)
{
    return code == 5 ? 17 : code == 3 ? 18 : 19;
}

int CLevel1BExporter::Export()
{
    if (!m_pass)
        return m_errorCode = kL1BRecords;
    SetStatus("Reading satellite details...");
    const CSatelliteSettings& s = m_pass->GetSatelliteSettings();
    // Without a TBUS bulletin the header's orbit comes from the pass's own two-line elements.
    if (s.m_elementFileName.empty())
        return m_errorCode = kL1BNoElements;
    m_satelliteName = !s.m_elementSetName.empty() ? s.m_elementSetName : s.m_tbusName;
    if (m_satelliteName.empty())
        m_satelliteName = s.GetName();
    m_spacecraftCode = SpacecraftCodeOfName(m_satelliteName);
    if (m_spacecraftCode == 0)
        return m_errorCode = kL1BSatellite;
    if (s.GetCalibrationType() != RequiredCalibrationType(m_spacecraftCode))
        return m_errorCode = kL1BCalibration;

    m_ascending = m_pass->GetPassDirection() % 2 == 0;
    SetStatus("Getting times of first and last lines...");
    // The UTC year: the local year differs from it for a pass near New Year.
    const CTime start(m_pass->GetStartTime());
    m_year = GetUTCYear(start);
    const int startDay = GetDayOfYear(start, false);
    if (!ConvertLineTime(&m_pass->GetFirstFrameTime(), m_year, startDay, &m_firstLine) ||
        !ConvertLineTime(&m_pass->GetLastFrameTime(), m_year, startDay, &m_lastLine) ||
        m_lastLine.ms < m_firstLine.ms)
        return m_errorCode = kL1BLineTimes;

    m_navigation = CreatePassNavigation();
    if (!SetUpPassNavigation(m_navigation.get(), m_pass, TPassStation()))
        return m_errorCode = kL1BPrediction;
    // The file runs in time order whatever the direction: corner 1 lies on the first line, corner 2
    // on the last.
    int firstColumn = 0, lastColumn = 0, firstLine = 0, lastLine = 0;
    if (!m_navigation->GetRawColumnRange(&firstColumn, &lastColumn) ||
        !m_navigation->GetRawLineRange(&firstLine, &lastLine) ||
        !m_navigation->RawToLatLon(lastColumn, firstLine, &m_corner[0], &m_corner[1]) ||
        !m_navigation->RawToLatLon(firstColumn, lastLine, &m_corner[2], &m_corner[3]))
        return m_errorCode = kL1BPrediction;

    // The pass's own calibration, from its first lines: the coefficients
    // that need the calibration views are those of this pass.
    m_calibrations = std::make_unique<CCalibrationArray>(s.GetCalibrations());
    plat::File raw;
    std::unique_ptr<CDataUnit> unit = m_pass->CreateDataUnit();
    if (!unit || !raw.Open(m_pass->GetPath(), plat::File::modeRead | plat::File::shareDenyNone))
        return m_errorCode = kL1BRecords;
    {
        const int lines = std::min<int>(static_cast<int>(m_pass->GetLineIndex().size()), 400);
        for (int line = 0; line < lines; ++line) {
            if (!m_pass->ReadScanLine(raw, line, *unit))
                continue;
            for (int plane = 0; plane < m_calibrations->GetCount(); ++plane)
                if (auto* c = dynamic_cast<CBaseAVHRRCalibration*>(m_calibrations->Lookup(plane)))
                    c->AddLine(line, unit->GetData(), unit->GetHeldBytes());
        }
        for (int plane = 0; plane < m_calibrations->GetCount(); ++plane)
            if (CCalibration* c = m_calibrations->Lookup(plane))
                c->InitialiseFromSource(m_pass);
    }
    // The coefficient record holds the settings' coefficients; it does not
    // need the pass's views (a short pass has too few lines for them).
    m_coefficients = std::make_unique<TEnhancedCalibration>();
    const CCalibrationArray& settingsCalibrations = s.GetCalibrations();
    if (settingsCalibrations.GetCount() == 0)
        return m_errorCode = kL1BCalibration;
    for (int plane = 0; plane < settingsCalibrations.GetCount(); ++plane) {
        const CCalibration* c = settingsCalibrations.Lookup(plane);
        if (!c || !c->FillEnhancedCalibration(m_coefficients.get()))
            return m_errorCode = kL1BCalibration;
    }
    return m_errorCode = kL1BOk;
}

// ------------------------------------------------------------------ names and packing

std::string MakeNoaa1bFileName(int64_t time, int64_t offset, bool local)
{
    return FormatUTC(time + (local ? offset : 0), "%Y-%m-%d %H-%M") + ".L1B";
}

std::string MakeShortNoaa1bFileName(int64_t time, int64_t offset, bool local)
{
    return FormatUTC(time + (local ? offset : 0), "%y%m%d%H") + ".L1B";
}

size_t PackTenBitWords(const uint16_t* values, size_t count, uint32_t* words)
{
    size_t n = 0, i = 0;
    for (; i + 3 <= count; i += 3)
        words[n++] = uint32_t(values[i] & 0x3FF) << 20 | uint32_t(values[i + 1] & 0x3FF) << 10 |
                     uint32_t(values[i + 2] & 0x3FF);
    if (i < count) {
        uint32_t w = uint32_t(values[i] & 0x3FF) << 20;
        if (i + 1 < count)
            w |= uint32_t(values[i + 1] & 0x3FF) << 10;
        words[n++] = w;
    }
    return n;
}

// ------------------------------------------------------------------ HRPT exporter

// Fields into a buffer in the chosen byte order; out-of-range writes are dropped.
struct CHRPTNoaa1bExporter::Writer {
    uint8_t* p = nullptr;
    size_t size = 0;
    bool big = false;
    void U8(size_t at, unsigned v)
    {
        if (at < size)
            p[at] = static_cast<uint8_t>(v);
    }
    static void Put16(uint8_t* q, uint32_t v, bool bigEndian)
    {
        if (bigEndian) {
            q[0] = uint8_t(v >> 8);
            q[1] = uint8_t(v);
        } else {
            q[0] = uint8_t(v);
            q[1] = uint8_t(v >> 8);
        }
    }
    static void Put32(uint8_t* q, uint32_t v, bool bigEndian)
    {
        if (bigEndian) {
            q[0] = uint8_t(v >> 24);
            q[1] = uint8_t(v >> 16);
            q[2] = uint8_t(v >> 8);
            q[3] = uint8_t(v);
        } else {
            q[0] = uint8_t(v);
            q[1] = uint8_t(v >> 8);
            q[2] = uint8_t(v >> 16);
            q[3] = uint8_t(v >> 24);
        }
    }
    void U16(size_t at, uint32_t v)
    {
        if (at + 2 <= size)
            Put16(p + at, v, big);
    }
    void U32(size_t at, uint32_t v)
    {
        if (at + 4 <= size)
            Put32(p + at, v, big);
    }
    // Runs of words, checked once and written with the byte order chosen once: the samples of
    // a line are most of its record.
    void Words16(size_t at, const uint16_t* v, size_t count, uint16_t mask)
    {
        if (at > size || count > (size - at) / 2)
            return;
        uint8_t* q = p + at;
        if (big)
            for (size_t k = 0; k < count; ++k)
                Put16(q + 2 * k, v[k] & mask, true);
        else
            for (size_t k = 0; k < count; ++k)
                Put16(q + 2 * k, v[k] & mask, false);
    }
    void Words32(size_t at, const uint32_t* v, size_t count)
    {
        if (at > size || count > (size - at) / 4)
            return;
        uint8_t* q = p + at;
        if (big)
            for (size_t k = 0; k < count; ++k)
                Put32(q + 4 * k, v[k], true);
        else
            for (size_t k = 0; k < count; ++k)
                Put32(q + 4 * k, v[k], false);
    }
    void Text(size_t at, size_t width, const std::string& text)
    {
        for (size_t k = 0; k < width && k < text.size() && at + k < size; ++k)
            p[at + k] = static_cast<uint8_t>(text[k]);
    }
    // A 6-byte pre-KLM time code.
    void TimeCode(size_t at, int year, int day, int ms)
    {
        U16(at, uint32_t((year % 100) * 512 + (day & 0x1FF)));
        U32(at + 2, uint32_t(ms));
    }
};

CHRPTNoaa1bExporter::CHRPTNoaa1bExporter() = default;
CHRPTNoaa1bExporter::~CHRPTNoaa1bExporter() = default;

size_t CHRPTNoaa1bExporter::RecordsPerWrite() const
{
    if (m_recordsPerBand > 0)
        return size_t(m_recordsPerBand);
    return std::max<size_t>(1, (size_t(1) << 20) / std::max<uint64_t>(m_recordSize, 1));
}

uint64_t CHRPTNoaa1bExporter::GetHeaderSize() const
{
    return m_klm ? 512 + m_recordSize : 122 + 2 * m_recordSize;
}

bool CHRPTNoaa1bExporter::LoadTBUS()
{
    SetStatus("Reading TBUS data...");
    const CSatelliteSettings& s = m_pass->GetSatelliteSettings();
    m_referenceFileName = s.m_tbusFileName;
    CTBUSBulletins bulletins;
    const bool loaded = (!s.m_tbusData.empty() && bulletins.LoadFromText(s.m_tbusData, true)) ||
                        (!s.m_tbusFileName.empty() && bulletins.LoadFromFile(s.m_tbusFileName, true));
    TKeplerianElements k;
    TCartesianElements c;
    const std::string name = !s.m_tbusName.empty() ? s.m_tbusName : m_satelliteName;
    if (!loaded || !bulletins.FindByName(name, &k, &c)) {
        m_errorCode = kL1BNotInTBUS;
        return false;
    }
    // The satellite's bulletin is there, but its state vector describes no orbit: the message
    // names the bulletin, which is not missing but unusable.
    if (!k.elementsValid) {
        m_unusableBulletin = name;
        m_errorCode = kL1BUnusableTBUS;
        return false;
    }
    m_epochYear = k.year < 100 ? (k.year < 57 ? 2000 + k.year : 1900 + k.year) : k.year;
    m_epochDay = k.dayOfYear;
    m_epochMs = ((int64_t(k.hour) * 60 + k.minute) * 60 + k.second) * 1000 + k.millisecond;
    const double kepler[6] = {k.semiMajorAxis,     k.eccentricity, k.inclination,
                              k.argumentOfPerigee, k.node,         k.meanAnomaly};
    std::copy(kepler, kepler + 6, m_kepler);
    const double state[6] = {c.x, c.y, c.z, c.vx, c.vy, c.vz};
    std::copy(state, state + 6, m_state);
    return true;
}

// The osculating elements and state vector at the first line, from the two-line elements the
// pass was navigated with: most stations receive no TBUS bulletins, and every pass carries its
// elements. The state is in SGP4's frame (true equator, mean equinox), within arcseconds of the
// bulletins' frame of date.
bool CHRPTNoaa1bExporter::OrbitFromElements()
{
    SetStatus("Reading orbital elements...");
    TOrbitRecord record;
    if (!m_pass->GetSatelliteSettings().GetOrbitRecord(&record) || !(record.meanMotion > 0)) {
        m_errorCode = kL1BNoElements;
        return false;
    }
    COrbitEngine engine;
    engine.TakeOverElements(&record);
    // Julian date in minutes: 1970-01-01 00:00 UTC is JD 2440587.5.
    const double at = 2440587.5 * 1440.0 + double(m_firstLine.ms) / 60000.0 - engine.m_epochMinutes;
    // SGP4 works in earth radii of WGS-72, the ellipsoid the header names.
    constexpr double kWGS72RadiusKm = 6378.135;
    constexpr double kStep = 0.5 / 60.0; // minutes either side for the velocity
    double before[3], after[3], here[3];
    const auto position = [&](double minutes, double* p) {
        if (!std::isfinite(minutes) || engine.Propagate(minutes) != kPropagationOk)
            return false;
        for (int k = 0; k < 3; ++k)
            p[k] = engine.m_position[k] * kWGS72RadiusKm;
        return true;
    };
    if (!position(at - kStep, before) || !position(at + kStep, after) || !position(at, here)) {
        m_errorCode = kL1BPrediction;
        return false;
    }
    TCartesianElements c;
    c.x = here[0];
    c.y = here[1];
    c.z = here[2];
    c.vx = (after[0] - before[0]) / (2 * kStep * 60);
    c.vy = (after[1] - before[1]) / (2 * kStep * 60);
    c.vz = (after[2] - before[2]) / (2 * kStep * 60);
    TKeplerianElements k;
    if (!CartesianToKeplerian(c, &k)) {
        m_errorCode = kL1BPrediction;
        return false;
    }
    m_epochYear = m_firstLine.year;
    m_epochDay = m_firstLine.dayOfYear;
    m_epochMs = m_firstLine.msOfDay;
    const double kepler[6] = {k.semiMajorAxis,     k.eccentricity, k.inclination,
                              k.argumentOfPerigee, k.node,         k.meanAnomaly};
    std::copy(kepler, kepler + 6, m_kepler);
    const double state[6] = {c.x, c.y, c.z, c.vx, c.vy, c.vz};
    std::copy(state, state + 6, m_state);
    return true;
}

void CHRPTNoaa1bExporter::ComputeCalibrationForms()
{
    const CCalibrationArray& calibrations = *m_calibrations;
    for (int plane = 0; plane < 5; ++plane) {
        const bool thermal = plane >= 3 || (plane == 2 && calibrations.GetPlaneKind(2) != 1);
        double v[3] = {};
        const int counts[3] = {100, 500, 900};
        bool ok = calibrations.HasUsableCalibration(plane);
        for (int k = 0; k < 3 && ok; ++k)
            ok = thermal ? calibrations.RawToRadiance(plane, counts[k], &v[k])
                         : calibrations.RawToValue(plane, counts[k], &v[k], 0);
        if (!ok)
            continue;
        m_linearSlope[plane] = (v[2] - v[0]) / 800.0;
        m_linearIntercept[plane] = v[0] - m_linearSlope[plane] * 100.0;
        if (plane >= 2) {
            // Radiance = a0 + a1 C + a2 C^2 through the three counts.
            const double x0 = counts[0], x1 = counts[1], x2 = counts[2];
            const double d01 = (v[1] - v[0]) / (x1 - x0), d12 = (v[2] - v[1]) / (x2 - x1);
            const double a2 = (d12 - d01) / (x2 - x0);
            const double a1 = d01 - a2 * (x0 + x1);
            const double a0 = v[0] - a1 * x0 - a2 * x0 * x0;
            m_thermalTerms[plane - 2][0] = a0;
            m_thermalTerms[plane - 2][1] = a1;
            m_thermalTerms[plane - 2][2] = a2;
        }
    }
}

bool CHRPTNoaa1bExporter::Prepare()
{
    if (CLevel1BExporter::Export() != kL1BOk)
        return false;
    m_klm = m_spacecraftCode != 3 && m_spacecraftCode != 5;
    m_version3 = m_klm && m_spacecraftCode > 6;
    m_sampleBytes = m_packed ? 13656 : 20480;
    m_recordSize = m_klm ? (m_packed ? 15872 : 22528) : (m_packed ? 14800 : 20928);
    const CSatelliteSettings& s = m_pass->GetSatelliteSettings();
    if (!(s.m_tbusFileName.empty() && s.m_tbusData.empty()) ? !LoadTBUS() : !OrbitFromElements())
        return false;
    ComputeCalibrationForms();
    TOrbitRecord orbit;
    if (s.GetOrbitRecord(&orbit) && orbit.meanMotion > 0) {
        const double n = orbit.meanMotion / 60.0;          // radians a second
        m_satelliteRadius = std::cbrt(398600.8 / (n * n)); // km, WGS-72's gravitational constant
    }
    static const char* const codes[] = {"", "", "NL", "NJ", "NK", "ND", "NM", "NN", "NP"};
    const int64_t startS = m_firstLine.ms / 1000, endS = m_lastLine.ms / 1000;
    m_datasetName = "NSS.LHRR." + std::string(codes[m_spacecraftCode]) + ".D" +
                    Format("%02d%03d", m_firstLine.year % 100, m_firstLine.dayOfYear) + ".S" +
                    FormatUTC(startS, "%H%M") + ".E" + FormatUTC(endS, "%H%M") + ".B0000000" + ".WE";
    return true;
}

// The time, channel 3 and places a record states: a line's own, or for what it lacks, those of
// the line before it.
struct CHRPTNoaa1bExporter::LineState {
    TLineTime time;
    bool channel3A = false;
    double lat[51] = {}, lon[51] = {}, zenith[51] = {};
    // The sub-satellite point, and the angles the satellite is seen at from each point.
    double satLat = 0, satLon = 0;
    double satZenith[51] = {}, relAzimuth[51] = {};
};

// What a worker found for one line; `complete` when the line needed nothing of the one before
// and its record is whole.
struct CHRPTNoaa1bExporter::LineResult {
    bool have = false, timed = false, complete = false;
    uint64_t located = 0; // bit k: point k has a place
    bool nadir = false;   // the sub-satellite point is known
    LineState own;
};

// A worker's own raw file and frame, so that workers read side by side.
struct CHRPTNoaa1bExporter::Worker {
    plat::File raw;
    std::unique_ptr<CDataUnit> unit;
    CHRPTFrameBase* frame = nullptr;
    std::vector<uint16_t> words = std::vector<uint16_t>(103), samples = std::vector<uint16_t>(10240);
    std::vector<uint32_t> packed = std::vector<uint32_t>(3414);
};

void CHRPTNoaa1bExporter::BuildRecordData(Writer& w, const uint16_t* words, const uint16_t* samples,
                                          uint32_t* packed) const
{
    if (m_klm) {
        w.Words16(1056, words, 103, 0xFFFF);
    } else {
        uint32_t packedWords[35];
        PackTenBitWords(words, 103, packedWords);
        w.Words32(308, packedWords, 35);
    }
    const size_t at = m_klm ? 1264 : 448;
    if (m_packed) {
        PackTenBitWords(samples, 10240, packed);
        w.Words32(at, packed, 3414);
    } else {
        w.Words16(at, samples, 10240, 0x3FF);
    }
}

void CHRPTNoaa1bExporter::BuildKLMFields(Writer& w, const LineState& s, int number) const
{
    w.U16(0, uint32_t(number));
    w.U16(2, uint32_t(s.time.year));
    w.U16(4, uint32_t(s.time.dayOfYear));
    w.U16(6, 0);
    w.U32(8, uint32_t(s.time.msOfDay));
    // Bits 0-1 say which channel 3 the line carries (1 for 3A), as readers
    // use them to pick its calibration. Bits 13-2 are zero fill in NOAA's published field: every
    // pass written here counts as one whose records follow it, so bit 11 stays clear.
    w.U16(12, (m_ascending ? 0u : 0x8000u) | (s.channel3A ? 1u : 0u));
    for (int ch = 0; ch < 3; ++ch) {
        const size_t at = 48 + size_t(ch) * 60;
        const TEnhancedCalibration& e = *m_coefficients;
        w.U32(at, uint32_t(Scale32(e.GetFloat(2 + ch), 1e7)));
        w.U32(at + 4, uint32_t(Scale32(e.GetFloat(8 + ch), 1e6)));
        w.U32(at + 8, uint32_t(Scale32(e.GetFloat(5 + ch), 1e7)));
        w.U32(at + 12, uint32_t(Scale32(e.GetFloat(11 + ch), 1e6)));
        w.U32(at + 16, uint32_t(e.GetInt(14 + ch)));
    }
    for (int ch = 0; ch < 3; ++ch)
        for (int k = 0; k < 3; ++k)
            w.U32(228 + size_t(ch) * 24 + size_t(k) * 4, uint32_t(Scale32(m_thermalTerms[ch][k], 1e6)));
    w.U16(326, uint32_t(Scale16(Altitude(s), 10)));
    for (int k = 0; k < 51; ++k) {
        w.U16(328 + size_t(k) * 6, uint32_t(uint16_t(Scale16(s.zenith[k], 100))));
        w.U16(330 + size_t(k) * 6, uint32_t(uint16_t(Scale16(s.satZenith[k], 100))));
        w.U16(332 + size_t(k) * 6, uint32_t(uint16_t(Scale16(s.relAzimuth[k], 100))));
        w.U32(640 + size_t(k) * 8, uint32_t(Scale32(s.lat[k], 1e4)));
        w.U32(644 + size_t(k) * 8, uint32_t(Scale32(s.lon[k], 1e4)));
    }
}

// The quality indicators of an older-layout record: bit 25 says descending data, bit 31 that the
// line is not to be used.
uint32_t CHRPTNoaa1bExporter::PODQuality(bool fatal) const
{
    return (fatal ? 0x80000000u : 0u) | (m_ascending ? 0u : 0x02000000u);
}

void CHRPTNoaa1bExporter::BuildPODFields(Writer& w, const LineState& s, int number) const
{
    w.U16(0, uint32_t(number));
    // Each line's own day: a pass over midnight carries the next day after it.
    w.TimeCode(2, s.time.year, s.time.dayOfYear, s.time.msOfDay);
    w.U32(8, PODQuality(false));
    for (int ch = 0; ch < 5; ++ch) {
        w.U32(12 + size_t(ch) * 8, uint32_t(Scale32(m_linearSlope[ch], 1073741824.0)));
        w.U32(16 + size_t(ch) * 8, uint32_t(Scale32(m_linearIntercept[ch], 4194304.0)));
    }
    w.U8(52, 51);
    for (int k = 0; k < 51; ++k) {
        w.U8(53 + size_t(k), uint8_t(std::clamp(std::trunc(s.zenith[k] * 2), 0.0, 255.0)));
        w.U16(104 + size_t(k) * 4, uint32_t(uint16_t(Scale16(s.lat[k], 128))));
        w.U16(106 + size_t(k) * 4, uint32_t(uint16_t(Scale16(s.lon[k], 128))));
    }
}

void CHRPTNoaa1bExporter::BuildFields(Writer& w, const LineState& s, int number, bool have) const
{
    if (m_klm)
        BuildKLMFields(w, s, number);
    else
        BuildPODFields(w, s, number);
    // A line without data is flagged not to be used (the fatal bit of the quality word).
    if (!have) {
        if (m_klm)
            w.U32(24, 0x80000000u);
        else
            w.U32(8, PODQuality(true));
    }
}

// Record n of the file, line n of the pass: published level 1B files run in time order and keep
// the instrument's sample order in both directions, and readers (pygac, satpy) take the times of
// a file whose lines run backwards for faults. Called by the workers side by side: reads the
// export's settings, the pass's line index and the navigation.
void CHRPTNoaa1bExporter::MakeLine(Worker& worker, int n, LineResult& r, uint8_t* record) const
{
    r.have = r.timed = r.complete = false;
    r.located = 0;
    const int line = n;
    CHRPTFrameBase& frame = *worker.frame;
    const uint8_t* earth = nullptr;
    uint64_t earthSize = 0;
    if (!m_pass->ReadScanLine(worker.raw, line, frame) || !frame.GetEarthData(earth, earthSize) ||
        earthSize < 2 * 10240 || frame.GetHeldBytes() < 2 * 103) {
        std::fill(record, record + m_recordSize, 0); // a missing line: zero words and samples
        return;
    }
    r.have = true;
    // Zeros where neither the fields nor the words and samples written below fall.
    const size_t wordsAt = m_klm ? 1056 : 308, wordsEnd = wordsAt + (m_klm ? 206 : 140);
    const size_t samplesAt = m_klm ? 1264 : 448, samplesEnd = samplesAt + (m_packed ? 13656 : 20480);
    std::fill(record, record + wordsAt, 0);
    std::fill(record + wordsEnd, record + samplesAt, 0);
    std::fill(record + std::min<size_t>(samplesEnd, m_recordSize), record + m_recordSize, 0);
    uint16_t* words = worker.words.data();
    uint16_t* samples = worker.samples.data();
    for (size_t k = 0; k < 103; ++k)
        words[k] = frame.GetWord(k);
    for (size_t pixel = 0; pixel < 2048; ++pixel) {
        const uint8_t* from = earth + 10 * pixel;
        uint16_t* to = samples + 5 * pixel;
        for (size_t c = 0; c < 5; ++c)
            to[c] = uint16_t((from[2 * c] | from[2 * c + 1] << 8) & 0x3FF);
    }
    Writer w{record, m_recordSize, m_bigEndian};
    BuildRecordData(w, words, samples, worker.packed.data());

    CHRPTTimeCode code(frame.GetData() + hrpt::kTimeCodeOffset, 8);
    r.timed = ConvertLineTime(&code, m_year, m_firstLine.dayOfYear, &r.own.time);
    r.own.channel3A = frame.GetIdBit0();
    for (int k = 0; k < 51; ++k) {
        const int pixel = 24 + 40 * k;
        if (m_navigation->RawToLatLon(pixel, line, &r.own.lat[k], &r.own.lon[k]))
            r.located |= uint64_t(1) << k;
    }
    // The satellite is above the middle of its scan, between samples 1023 and 1024.
    r.nadir = m_navigation->RawToLatLon(1023, line, &r.own.satLat, &r.own.satLon);
    if (!r.timed || !r.nadir || r.located != (uint64_t(1) << 51) - 1)
        return; // finished in order, with what the lines before it leave
    ComputeAngles(r.own);
    BuildFields(w, r.own, n + 1, true);
    r.complete = true;
}

// The sun's and the satellite's angles at the line's points, at the line's own instant. The
// satellite's distance from the earth's centre is the semi-major axis of the elements the pass is
// navigated with: the orbit's eccentricity moves it by some ten kilometres, a few hundredths of a
// degree at the edge of the scan.
void CHRPTNoaa1bExporter::ComputeAngles(LineState& s) const
{
    const TSunAt sun = SunAt(double(s.time.ms) / 1000.0);
    const double radius = m_satelliteRadius > 6400.0 ? m_satelliteRadius : 7229.0;
    for (int k = 0; k < 51; ++k) {
        double sunAzimuth = 0, satAzimuth = std::nan("");
        SunZenithAzimuthAt(sun, s.lat[k], s.lon[k], &s.zenith[k], &sunAzimuth);
        ComputeSatelliteViewAngles(s.lat[k], s.lon[k], s.satLat, s.satLon, radius, &s.satZenith[k],
                                   &satAzimuth);
        // The angle between the sun's and the satellite's azimuths, 0 to 180 degrees; straight
        // below the satellite there is no azimuth and none between them.
        double d = std::isfinite(satAzimuth) ? std::fmod(std::fabs(sunAzimuth - satAzimuth), 360.0) : 0.0;
        s.relAzimuth[k] = d > 180.0 ? 360.0 - d : d;
    }
}

// The satellite's height over the ellipsoid the header names (WGS-72) at the line's sub-satellite
// point, its distance from the earth's centre being the elements' semi-major axis.
double CHRPTNoaa1bExporter::Altitude(const LineState& s) const
{
    if (!(m_satelliteRadius > 6400.0))
        return m_kepler[0] - 6378.135;
    constexpr double kRadius = 6378.135, kFlattening = 1 / 298.26;
    const double sinLat = std::sin(s.satLat * 3.14159265358979323846 / 180.0);
    return m_satelliteRadius - kRadius * (1 - kFlattening * sinLat * sinLat);
}

// In file order: the state carried from line to line, and the records that need it.
void CHRPTNoaa1bExporter::ResolveLine(const LineResult& r, int n, LineState& state, uint8_t* record)
{
    if (r.complete) {
        state = r.own;
        return;
    }
    if (r.have) {
        if (r.timed)
            state.time = r.own.time;
        state.channel3A = r.own.channel3A;
        for (int k = 0; k < 51; ++k)
            if (r.located >> k & 1) {
                state.lat[k] = r.own.lat[k];
                state.lon[k] = r.own.lon[k];
            }
        if (r.nadir) {
            state.satLat = r.own.satLat;
            state.satLon = r.own.satLon;
        }
        ComputeAngles(state);
    } else {
        ++m_missing;
    }
    Writer w{record, m_recordSize, m_bigEndian};
    BuildFields(w, state, n + 1, r.have);
}

bool CHRPTNoaa1bExporter::OpenWorkers(std::vector<std::unique_ptr<Worker>>* workers) const
{
    const int bandSize = int(RecordsPerWrite());
    const int bands = (m_lines + bandSize - 1) / bandSize;
    // Half the processors, at most four: more workers spend more time in all (they share the
    // memory's bandwidth, the page cache and the file's lock) for little gain, the less so the
    // busier the machine.
    const int wanted =
        m_workers > 0 ? m_workers : int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    const int count = std::clamp(bands, 1, wanted);
    for (int k = 0; k < count; ++k) {
        auto worker = std::make_unique<Worker>();
        worker->unit = m_pass->CreateDataUnit();
        worker->frame = dynamic_cast<CHRPTFrameBase*>(worker->unit.get());
        if (!worker->frame ||
            !worker->raw.Open(m_pass->GetPath(), plat::File::modeRead | plat::File::shareDenyNone))
            return false;
        workers->push_back(std::move(worker));
    }
    return true;
}

// The workers make bands of records ahead, each into a buffer of its own, and write a band whose
// records are whole straight to its place in the file. This thread takes the bands in file order,
// carries the time and places from line to line, and finishes and writes the bands that hold
// lines needing those of the line before. The disk is asked to start on each band at once: it
// writes while the workers compute, and the sync at the end waits for little more than the last.
bool CHRPTNoaa1bExporter::WriteRecords(plat::File& out, std::vector<std::unique_ptr<Worker>>& workers,
                                       const TLineTime& first)
{
    struct Band {
        // Left unset: every record is written whole by its worker.
        std::unique_ptr<uint8_t[]> records;
        std::unique_ptr<LineResult[]> lines;
        int number = -1; // the band it holds when ready
        bool ready = false, written = false;
    };
    const int bandSize = int(RecordsPerWrite());
    const int bands = (m_lines + bandSize - 1) / bandSize;
    std::vector<Band> buffers(workers.size() + 2);
    try {
        for (Band& b : buffers) {
            b.records.reset(new uint8_t[size_t(bandSize) * m_recordSize]);
            b.lines.reset(new LineResult[size_t(bandSize)]);
        }
    } catch (const std::bad_alloc&) {
        m_errorCode = kL1BNoMemory;
        return false;
    }
    const int slots = int(buffers.size());
    const uint64_t start = out.GetPosition();
    const auto writeBand = [&](int number, const Band& band) {
        const int begin = number * bandSize, end = std::min(m_lines, begin + bandSize);
        const uint64_t at = start + uint64_t(begin) * m_recordSize;
        const size_t bytes = size_t(end - begin) * m_recordSize;
        out.WriteAt(at, band.records.get(), bytes);
        out.StartWriteBack(at, bytes);
    };

    std::mutex mutex;
    std::condition_variable workAvailable, bandReady;
    int next = 0, released = 0;
    bool stop = false;
    int failure = 0; // the error code of a worker that failed
    const auto work = [&](Worker& worker) {
        for (;;) {
            int number = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                workAvailable.wait(lock, [&] { return stop || next >= bands || next < released + slots; });
                if (stop || next >= bands)
                    return;
                number = next++;
            }
            Band& band = buffers[size_t(number % slots)];
            int code = kL1BGeneral;
            bool whole = true;
            try {
                const int begin = number * bandSize, end = std::min(m_lines, begin + bandSize);
                for (int n = begin; n < end; ++n) {
                    LineResult& r = band.lines[n - begin];
                    MakeLine(worker, n, r, band.records.get() + size_t(n - begin) * m_recordSize);
                    whole = whole && r.complete;
                }
                code = kL1BWrite;
                if (whole)
                    writeBand(number, band);
                code = kL1BOk;
            } catch (...) {
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                band.number = number;
                band.ready = true;
                band.written = whole;
                if (code != kL1BOk && failure == kL1BOk)
                    failure = code;
            }
            bandReady.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // Stops and joins the workers however this function is left (a failed write throws).
    struct Joiner {
        std::vector<std::thread>& threads;
        std::mutex& mutex;
        std::condition_variable& cv;
        bool& stop;
        ~Joiner()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            cv.notify_all();
            for (std::thread& t : threads)
                t.join();
        }
    } joiner{threads, mutex, workAvailable, stop};
    for (auto& worker : workers)
        threads.emplace_back(work, std::ref(*worker));

    LineState state;
    state.time = first;
    for (int number = 0; number < bands && !m_cancelled; ++number) {
        Band& band = buffers[size_t(number % slots)];
        {
            std::unique_lock<std::mutex> lock(mutex);
            bandReady.wait(lock, [&] { return failure != kL1BOk || (band.ready && band.number == number); });
            if (failure != kL1BOk) {
                m_errorCode = failure;
                return false;
            }
        }
        const int begin = number * bandSize, end = std::min(m_lines, begin + bandSize);
        for (int n = begin; n < end && !m_cancelled; ++n) {
            if (m_progress && (n == 0 || (n + 1) % 20 == 0 || n == m_lines - 1))
                SetStatus(Format("Exporting line %d of %d...", n + 1, m_lines));
            ResolveLine(band.lines[n - begin], n, state,
                        band.records.get() + size_t(n - begin) * m_recordSize);
            if (m_progress) {
                m_progress->OnProgress(double(m_written) / double(std::max(m_lines, 1)));
                m_cancelled = m_progress->IsCancelled();
            }
            ++m_written;
        }
        if (m_cancelled)
            break;
        if (!band.written)
            writeBand(number, band);
        {
            std::lock_guard<std::mutex> lock(mutex);
            band.ready = false;
            released = number + 1;
        }
        workAvailable.notify_all();
    }
    return true;
}

bool CHRPTNoaa1bExporter::Export(CHRPTFileBase* pass, const std::string& path,
                                 plat::IProgressNotification* progress)
{
    m_pass = pass;
    m_progress = progress;
    m_destinationFileName = path;
    m_cancelled = false;
    m_written = m_missing = 0;
    SetStatus("Initialising");
    if (!pass) {
        m_errorCode = kL1BRecords;
        return false;
    }
    if (!Prepare()) {
        SetStatus(GetErrorText());
        return false;
    }
    const std::vector<int32_t>& index = pass->GetLineIndex();
    m_lines = static_cast<int>(index.size());
    bool ok = false;
    plat::FileReplacement replacement;
    try {
        plat::File out;
        if (!replacement.Begin(path) ||
            !out.Open(replacement.GetTempPath(), plat::File::modeWrite | plat::File::shareExclusive)) {
            m_errorCode = kL1BOpenOutput;
            SetStatus(GetErrorText());
            return false;
        }
        std::vector<std::unique_ptr<Worker>> workers;
        if (!OpenWorkers(&workers)) {
            m_errorCode = kL1BRecords;
            SetStatus(GetErrorText());
            return false;
        }

        // Headers.
        const TLineTime& first = m_firstLine;
        const TLineTime& last = m_lastLine;
        const int startHour = FromMs(m_firstLine.ms).msOfDay / 3600000;
        const int startMinute = FromMs(m_firstLine.ms).msOfDay / 60000 % 60;
        const int minutes = static_cast<int>(std::llabs(m_lastLine.ms - m_firstLine.ms) / 60000);
        // The lines the pass lacks, and in how many gaps, as the formats have room for them.
        int missing = 0, gaps = 0;
        for (size_t k = 0; k < index.size(); ++k)
            if (index[k] < 0) {
                ++missing;
                if (k == 0 || index[k - 1] >= 0)
                    ++gaps;
            }
        std::vector<uint8_t> head;
        if (m_klm) {
            head.assign(512, ' ');
            Writer a{head.data(), head.size(), m_bigEndian};
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            a.Text(14, 4, Format("%04d", local.tm_year + 1900));
            a.Text(18, 3, Format("%03d", local.tm_yday + 1));
            a.Text(21, 1, "A");
            a.Text(22, 8, "Brellin ");
            a.Text(30, 42, m_datasetName);
            a.Text(74, 1, "S");
            a.Text(75, 3, Format("%.0f", m_corner[0]));
            a.Text(78, 3, Format("%.0f", m_corner[2]));
            a.Text(81, 4, Format("%.0f", m_corner[1]));
            a.Text(85, 4, Format("%.0f", m_corner[3]));
            a.Text(89, 2, Format("%d", startHour));
            a.Text(91, 2, Format("%d", startMinute));
            a.Text(93, 3, Format("%d", minutes));
            a.Text(96, 1, "Y");
            a.Text(97, 20, "YYYYYNNNNNNNNNNNNNNN");
            a.Text(117, 2, m_packed ? "10" : "16");
            a.Text(146, 1, m_ascending ? "A" : "D");
            a.Text(147, 3, Format("%.0f", m_corner[0]));
            a.Text(150, 3, Format("%.0f", m_corner[2]));
            a.Text(153, 4, Format("%.0f", m_corner[1]));
            a.Text(157, 4, Format("%.0f", m_corner[3]));
            // The published form's capitalisation: readers look for "NOAA Level 1b" (pygac's KLM reader
            // takes the ARS header only when it starts so, and fails to read the file otherwise).
            a.Text(161, 20, m_version3 ? "NOAA Level 1b v3" : "NOAA Level 1b v2");
            a.Text(181, 6, Format("%d", int(m_recordSize)));
            a.Text(187, 6, Format("%d", m_lines + 2));
            out.Write(head.data(), head.size());

            head.assign(m_recordSize, 0);
            Writer h{head.data(), head.size(), m_bigEndian};
            h.Text(0, 3, "UKM");
            h.U8(3, ' ');
            h.U16(4, m_version3 ? 3 : 2);
            h.U16(6, m_version3 ? 2007 : 1999);
            h.U16(8, 365);
            h.U16(14, 1);
            h.Text(22, 42, m_datasetName);
            h.Text(64, 8, "B0000000");
            h.U16(72, uint32_t(m_spacecraftCode));
            const int instrument = m_spacecraftCode == 2   ? 301
                                   : m_spacecraftCode == 4 ? 302
                                   : m_spacecraftCode == 6 ? 304
                                   : m_spacecraftCode == 7 ? 306
                                   : m_spacecraftCode == 8 ? 303
                                                           : 0;
            h.U16(74, uint32_t(instrument));
            h.U16(76, 3);
            h.U32(80, uint32_t(DaysSince1950(first.ms)));
            h.U16(84, uint32_t(first.year));
            h.U16(86, uint32_t(first.dayOfYear));
            h.U32(88, uint32_t(first.msOfDay));
            h.U32(92, uint32_t(DaysSince1950(last.ms)));
            h.U16(96, uint32_t(last.year));
            h.U16(98, uint32_t(last.dayOfYear));
            h.U32(100, uint32_t(last.msOfDay));
            h.U16(104, 1999);
            h.U16(106, 365);
            h.U16(128, uint32_t(m_lines));
            h.U16(130, uint32_t(m_lines - missing));
            h.U16(132, uint32_t(missing));
            h.U16(134, uint32_t(gaps));
            // Frames without frame sync word errors: every line that has its frame.
            h.U16(136, uint32_t(m_lines - missing));
            h.U16(152, m_ascending ? 1 : 3);
            for (int g = 0; g < 4; ++g) {
                const size_t at = 200 + size_t(g) * 12;
                const int e = TEnhancedCalibration::kPRT + 5 * g;
                h.U16(at, uint32_t(uint16_t(Scale16(m_coefficients->GetFloat(e), 100))));
                h.U16(at + 2, uint32_t(uint16_t(Scale16(m_coefficients->GetFloat(e + 1), 1e5))));
                h.U16(at + 4, uint32_t(uint16_t(Scale16(m_coefficients->GetFloat(e + 2), 1e8))));
                h.U16(at + 6, uint32_t(uint16_t(Scale16(m_coefficients->GetFloat(e + 3), 1e8))));
                h.U16(at + 8, uint32_t(uint16_t(Scale16(m_coefficients->GetFloat(e + 4), 1e8))));
            }
            for (int ch = 0; ch < 3; ++ch) {
                const int e = TEnhancedCalibration::kTemperatureConstants + 3 * ch;
                h.U32(280 + size_t(ch) * 12,
                      uint32_t(Scale32(m_coefficients->GetFloat(e), ch == 0 ? 100 : 1000)));
                h.U32(284 + size_t(ch) * 12, uint32_t(Scale32(m_coefficients->GetFloat(e + 1), 1e5)));
                h.U32(288 + size_t(ch) * 12, uint32_t(Scale32(m_coefficients->GetFloat(e + 2), 1e6)));
            }
            h.Text(328, 8, "WGS-72");
            h.U16(336, 110);
            h.U16(348, uint32_t(m_epochYear));
            h.U16(350, uint32_t(m_epochDay));
            h.U32(352, uint32_t(m_epochMs));
            h.U32(356, uint32_t(Scale32(m_kepler[0], 1e5)));
            h.U32(360, uint32_t(Scale32(m_kepler[1], 1e8)));
            for (int k = 2; k < 6; ++k)
                h.U32(364 + size_t(k - 2) * 4, uint32_t(Scale32(m_kepler[k], 1e5)));
            for (int k = 0; k < 3; ++k) {
                h.U32(380 + size_t(k) * 4, uint32_t(Scale32(m_state[k], 1e5)));
                h.U32(392 + size_t(k) * 4, uint32_t(Scale32(m_state[3 + k], 1e8)));
            }
            h.U32(404, uint32_t(Scale32(EarthSunDistance(first.ms), 1e6)));
            out.Write(head.data(), head.size());
        } else {
            head.assign(122, ' ');
            Writer t{head.data(), head.size(), m_bigEndian};
            t.Text(30, 44, m_datasetName);
            t.Text(74, 1, "S");
            t.Text(75, 3, Format("%.0f", m_corner[0]));
            t.Text(78, 3, Format("%.0f", m_corner[2]));
            t.Text(81, 4, Format("%.0f", m_corner[1]));
            t.Text(85, 4, Format("%.0f", m_corner[3]));
            t.Text(89, 2, Format("%d", startHour));
            t.Text(91, 2, Format("%d", startMinute));
            t.Text(93, 3, Format("%d", minutes));
            t.Text(96, 1, "Y");
            for (int k = 0; k < 20; ++k)
                t.U8(97 + size_t(k), k < 5 ? 1 : 0);
            out.Write(head.data(), head.size());

            head.assign(m_recordSize / 2, 0);
            Writer h{head.data(), head.size(), m_bigEndian};
            h.U8(0, uint32_t(m_spacecraftCode));
            h.U8(1, 0x30);
            h.TimeCode(2, m_firstLine.year, m_firstLine.dayOfYear, m_firstLine.msOfDay);
            h.U16(8, uint32_t(m_lines));
            h.U16(24, uint32_t(gaps));
            h.TimeCode(10, m_lastLine.year, m_lastLine.dayOfYear, m_lastLine.msOfDay);
            h.Text(16, 7, "B000000");
            h.Text(32, 2, "  ");
            h.U8(34, m_ascending ? 1 : 17);
            h.U16(38, uint32_t(m_firstLine.year));
            for (size_t k = 0; k < 44; ++k)
                h.U8(40 + k, ToEBCDIC(k < m_datasetName.size() ? m_datasetName[k] : 0));
            h.U16(84, uint32_t(m_epochYear));
            h.U16(86, uint32_t(m_epochDay));
            h.U32(88, uint32_t(m_epochMs));
            h.U32(92, uint32_t(Scale32(m_kepler[0], 1000)));
            h.U32(96, uint32_t(Scale32(m_kepler[1], 1e8)));
            for (int k = 2; k < 6; ++k)
                h.U32(100 + size_t(k - 2) * 4, uint32_t(Scale32(m_kepler[k], 1e5)));
            for (int k = 0; k < 3; ++k) {
                h.U32(116 + size_t(k) * 4, uint32_t(Scale32(m_state[k], 1e4)));
                h.U32(128 + size_t(k) * 4, uint32_t(Scale32(m_state[3 + k], 1e6)));
            }
            out.Write(head.data(), head.size());
            out.Write(head.data(), head.size());
        }

        if (!WriteRecords(out, workers, first)) {
            out.Close();
            replacement.Abandon();
            SetStatus(GetErrorText());
            return false;
        }
        if (m_cancelled) {
            // A cancelled export leaves no file: its header would claim lines it does not hold.
            out.Close();
            replacement.Abandon();
            SetStatus("The export was cancelled.");
            return false;
        }
        out.Close();
        if (!replacement.Commit()) {
            m_errorCode = kL1BWrite;
            SetStatus(GetErrorText());
            return false;
        }
        ok = true;
    } catch (const std::exception&) {
        if (m_errorCode == 0)
            m_errorCode = kL1BWrite;
        replacement.Abandon();
        ok = false;
    }
    if (!ok) {
        SetStatus(GetErrorText());
        return false;
    }
    if (progress)
        progress->OnProgress(1.0);
    SetStatus("Finished.");
    return true;
}
