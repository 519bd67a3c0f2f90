/*
 * Turns image pixels of a polar satellite pass into raw scan positions and geographic places, and
 * back. Initialise, InitialiseForImage or loading through Serialize first fills the orbit record,
 * attitude, start time and raw rectangle. RecomputeGeometry then has the orbit engine derive a
 * geometry for each scan line from them, and the forward queries read that geometry. Searches from
 * a place to a scan position need inverse tables, which the engine builds at the first such query
 * and which must be dropped whenever the geometry changes. The validity flags for geometry and
 * track decide whether queries answer at all and whether satellite positions are passed along.
 */
#include "navigation/SGP4Navigation.h"

#include "navigation/AdministrativeMessage.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Archive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

// Storing writes this version; loading accepts 1 up to it. Version 2 added the station, orbit and
// observation fields, 3 the line rate and 5 the attitude; a record of version 4 is read exactly
// like one of version 3.
constexpr int kStoredVersion = 5;
// The engine's altitude is added to this equatorial radius to get the satellite's distance from
// the Earth's centre, while the place on the ground is taken to lie on the mean sphere below.
constexpr double kEarthRadiusKm = 6378.137;
constexpr double kMeanRadiusKm = 6371.0;
constexpr double kDegToRad = 0.017453292519943295;
// Raw coordinates of a pass stay far below this; anything beyond comes from a damaged record.
constexpr int32_t kRawLimit = 1 << 24;

// Leaves by exception in every case, so the checks in Serialize need no return after calling it.
void Damaged(const char* what)
{
    throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                 std::string("Damaged satellite navigation: ") + what);
}

// A text of a fixed-size field: at most size - 1 characters, the rest zero.
template <size_t N> void SetText(char (&field)[N], const std::string& text)
{
    // Clearing first supplies the terminator, because the copy leaves at least the last byte
    // alone: a field of 5 bytes given "12345" holds "1234" and a zero.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <size_t N> std::string GetText(const char (&field)[N])
{
    // The length is bounded by the field, so a text that fills it without a terminator does not
    // run into the next member.
    return std::string(field, strnlen(field, N));
}

template <size_t N, typename... Args> void FormatText(char (&field)[N], const char* format, Args... args)
{
    // snprintf cuts and terminates the text but leaves the bytes after it as they were; clearing
    // keeps remains of a longer earlier text out of the field.
    std::memset(field, 0, N);
    std::snprintf(field, N, format, args...);
}

// Not a plain test for even numbers: 2 and 6 do not count. InitialiseForImage stores 4 or 5, of
// which 4 is northbound, while Initialise stores the caller's direction unchanged.
bool IsNorthbound(int direction)
{
    return direction == 4 || direction == 8 || direction == 10 || direction == 12 || direction == 14;
}

// Works in both directions, with a count ahead of the triples. On loading, a count below
// kMaxPassLines leaves the remaining entries as the caller set them, and a negative one reads
// nothing.
void SerializeVectors(plat::Archive& ar, std::array<std::array<double, 3>, kMaxPassLines>& v)
{
    if (ar.IsStoring()) {
        ar << int32_t(kMaxPassLines);
        for (auto& p : v)
            ar << p[0] << p[1] << p[2];
        return;
    }
    int32_t count = 0;
    ar >> count;
    // Entries past the array are read and dropped; the end of the record stops a damaged count.
    for (int64_t i = 0; i < count; ++i) {
        std::array<double, 3> p;
        ar >> p[0] >> p[1] >> p[2];
        if (i < kMaxPassLines)
            v[i] = p;
    }
}

// A number of the message: "nan" or "inf" would put every pixel nowhere.
bool GetElementNumber(IAdministrativeMessage& message, const char* name, double* value)
{
    // The value may already hold a non-finite number when this returns false, so callers have to
    // test the answer before using it.
    return message.GetElementDouble(name, value) && std::isfinite(*value);
}

// Adds to the biases already in the target instead of replacing them, which lets ReadAttitudeFile
// sum two groups of one message: a roll of 0.10 and then 0.02 gives 0.12. The numbers go through
// locals, so a group that lacks one of them leaves the target unchanged.
bool AddBiases(IAdministrativeMessage& message, TAttitude* target)
{
    double pitch = 0, roll = 0, yaw = 0;
    if (!message.FindElement("attitude-bias") || !GetElementNumber(message, "pitch", &pitch) ||
        !GetElementNumber(message, "roll", &roll) || !GetElementNumber(message, "yaw", &yaw))
        return false;
    target->biasValid = 1;
    target->pitchBias += pitch;
    target->rollBias += roll;
    target->yawBias += yaw;
    return true;
}

} // namespace

// The helper objects have to exist before Reset, which writes through these pointers.
CSGP4Navigation::CSGP4Navigation()
    : m_engine(std::make_unique<COrbitEngine>()), m_node(std::make_unique<TAscendingNode>()),
      m_geometry(std::make_unique<TPassGeometry>()), m_track(std::make_unique<TSatelliteTrack>()),
      m_station(std::make_unique<TStationRecord>()), m_orbit(std::make_unique<TOrbitRecord>()),
      m_observation(std::make_unique<TObservation>()), m_attitude(std::make_unique<TAttitude>())
{
    m_type = navSGP4;
    Reset();
}

// The delegated constructor allocates this object's own helpers; Assign then copies contents into
// them, so no two objects share a record or an engine.
CSGP4Navigation::CSGP4Navigation(const CSGP4Navigation& other) : CSGP4Navigation()
{
    Assign(other);
}

CSGP4Navigation::~CSGP4Navigation() = default;

// The base part is copied from any navigation, the pass data just from another CSGP4Navigation.
// The engine itself is not copied, so the inverse tables have to be built anew from the copied
// geometry.
void CSGP4Navigation::Assign(const CNavigation& other)
{
    CNavigation::Assign(other);
    const auto* o = dynamic_cast<const CSGP4Navigation*>(&other);
    if (!o || o == this)
        return;
    ReleaseInverseNavigation();
    *m_node = *o->m_node;
    *m_geometry = *o->m_geometry;
    // Without the flag the old track contents stay in place, which does no harm because the
    // queries pass the track to the engine only while the flag is set.
    m_trackValid = o->m_trackValid;
    if (m_trackValid)
        *m_track = *o->m_track;
    m_rawLeft = o->m_rawLeft;
    m_rawTop = o->m_rawTop;
    m_rawRight = o->m_rawRight;
    m_rawBottom = o->m_rawBottom;
    m_columnMirror = o->m_columnMirror;
    *m_station = *o->m_station;
    *m_orbit = *o->m_orbit;
    *m_observation = *o->m_observation;
    m_startMs = o->m_startMs;
    m_linesPerSecond = o->m_linesPerSecond;
    *m_attitude = *o->m_attitude;
    m_geometryValid = o->m_geometryValid;
}

int CSGP4Navigation::Reset()
{
    CNavigation::Reset();
    ReleaseInverseNavigation();
    *m_node = TAscendingNode();
    *m_geometry = TPassGeometry();
    m_trackValid = false;
    *m_station = TStationRecord();
    *m_orbit = TOrbitRecord();
    *m_observation = TObservation();
    *m_attitude = TAttitude();
    m_startMs = 0;
    m_rawLeft = m_rawTop = m_rawRight = m_rawBottom = 0;
    m_columnMirror = 0;
    // The same rate of 6 is used when loading records older than version 3, which do not store
    // one.
    m_linesPerSecond = 6;
    m_geometryValid = false;
    return 0;
}

// Storing and loading share this function, and the fields must keep the same order in both halves.
// A new field belongs behind a version test on loading, with a default set before reading begins.
void CSGP4Navigation::Serialize(plat::Archive& ar)
{
    CNavigation::Serialize(ar);
    TPassGeometry& g = *m_geometry;
    TOrbitRecord& o = *m_orbit;
    TObservation& obs = *m_observation;
    TAttitude& att = *m_attitude;
    // The storing half writes all kMaxPassLines entries of each array, whatever the number of
    // lines in use, so the record's layout does not depend on the pass.
    if (ar.IsStoring()) {
        ar << int32_t(kStoredVersion) << g.sensorKind << g.lines << g.pixels << g.reserved << g.pixelStep;
        SerializeVectors(ar, g.nadir);
        SerializeVectors(ar, g.alongStep);
        SerializeVectors(ar, g.crossTrack);
        ar << int32_t(kMaxPassLines);
        for (int16_t a : g.altitude)
            ar << a;
        ar << g.sinScanAngle << g.cosScanAngle << g.scanDirection;
        ar << m_rawLeft << m_rawTop << m_rawRight << m_rawBottom << m_columnMirror;
        ar << GetText(m_station->height) << GetText(m_station->westLongitude) << GetText(m_station->latitude);
        ar << o.scanDirection << o.pixelsPerLine << o.scanAngle << o.standardMagnitudePresent << o.reserved;
        ar << o.elementTimeOffset << o.meanAnomaly << o.node << o.argumentOfPerigee << o.eccentricity
           << o.inclination << o.meanMotion << o.halfFirstDerivative << o.sixthSecondDerivative << o.bstar
           << o.epoch << o.standardMagnitude;
        ar << GetText(obs.year) << GetText(obs.month) << GetText(obs.day) << m_startMs;
        ar << obs.altitude << obs.azimuth << obs.elevation << obs.latitude << obs.westLongitude;
        ar << m_linesPerSecond;
        ar << att.biasValid << att.pitchBias << att.rollBias << att.yawBias << att.yawSteeringValid << att.cx
           << att.cy << att.cz;
        return;
    }

    // Everything is set to defaults before reading: fields that an older version lacks keep them,
    // and an exception half way leaves the object without a valid geometry.
    ReleaseInverseNavigation();
    m_geometryValid = false;
    *m_station = TStationRecord();
    *m_orbit = TOrbitRecord();
    *m_observation = TObservation();
    *m_attitude = TAttitude();
    *m_geometry = TPassGeometry();
    m_trackValid = false;
    m_startMs = 0;
    m_linesPerSecond = 6;

    int32_t version = 0;
    ar >> version;
    if (version < 1 || version > kStoredVersion)
        Damaged("unknown version");
    ar >> g.sensorKind >> g.lines >> g.pixels >> g.reserved >> g.pixelStep;
    // The line count indexes the fixed arrays of the geometry here and in later queries, so it may
    // not exceed their size.
    if (g.lines < 0 || g.lines > kMaxPassLines || g.pixels < 0)
        Damaged("line or pixel count out of range");
    if (!std::isfinite(g.pixelStep) || g.pixelStep <= 0)
        Damaged("pixel step");
    SerializeVectors(ar, g.nadir);
    SerializeVectors(ar, g.alongStep);
    SerializeVectors(ar, g.crossTrack);
    int32_t count = 0;
    ar >> count;
    // As with the vectors, altitudes beyond the array are read to keep the archive in step and
    // then dropped.
    for (int64_t i = 0; i < count; ++i) {
        int16_t a;
        ar >> a;
        if (i < kMaxPassLines)
            g.altitude[i] = a;
    }
    ar >> g.sinScanAngle >> g.cosScanAngle >> g.scanDirection;
    if (!std::isfinite(g.sinScanAngle) || !std::isfinite(g.cosScanAngle))
        Damaged("scan angle");
    ar >> m_rawLeft >> m_rawTop >> m_rawRight >> m_rawBottom >> m_columnMirror;
    // With each edge within 2^24 of zero, differences such as the raw width stay far inside an
    // int. Equal edges are accepted and give an empty rectangle.
    auto outside = [](int32_t v) { return v < -kRawLimit || v > kRawLimit; };
    if (outside(m_rawLeft) || outside(m_rawTop) || outside(m_rawRight) || outside(m_rawBottom) ||
        m_rawRight < m_rawLeft || m_rawBottom < m_rawTop)
        Damaged("raw rectangle");

    if (version >= 2) {
        std::string height, west, latitude;
        ar >> height >> west >> latitude;
        SetText(m_station->height, height);
        SetText(m_station->westLongitude, west);
        SetText(m_station->latitude, latitude);
        ar >> o.scanDirection >> o.pixelsPerLine >> o.scanAngle >> o.standardMagnitudePresent >> o.reserved;
        ar >> o.elementTimeOffset >> o.meanAnomaly >> o.node >> o.argumentOfPerigee >> o.eccentricity >>
            o.inclination >> o.meanMotion >> o.halfFirstDerivative >> o.sixthSecondDerivative >> o.bstar >>
            o.epoch >> o.standardMagnitude;
        std::string year, month, day;
        ar >> year >> month >> day;
        SetText(obs.year, year);
        SetText(obs.month, month);
        SetText(obs.day, day);
        ar >> m_startMs;
        ar >> obs.altitude >> obs.azimuth >> obs.elevation >> obs.latitude >> obs.westLongitude;
    }
    // Versions 1 and 2 keep the 6 lines per second set above.
    if (version >= 3)
        ar >> m_linesPerSecond;
    if (version >= 5)
        ar >> att.biasValid >> att.pitchBias >> att.rollBias >> att.yawBias >> att.yawSteeringValid >>
            att.cx >> att.cy >> att.cz;

    // What a later recomputation (a new swathe) needs besides the stored fields.
    o.lines = g.lines;
    o.linesPerSecond = static_cast<int16_t>(std::clamp(m_linesPerSecond, 0, 32767));
    // The texts may be padded with blanks, which atoi skips: " 3" gives 3. An empty text gives 0.
    o.passYear = static_cast<int16_t>(std::atoi(obs.year));
    o.passMonth = static_cast<int16_t>(std::atoi(obs.month));
    o.passDay = static_cast<int16_t>(std::atoi(obs.day));
    // The range test comes before the cast, which would be undefined for NaN or huge values. For
    // example 45296000 ms is 45296 s, which gives hour 12, minute 754 % 60 = 34 and second 56.
    if (std::isfinite(m_startMs) && m_startMs >= 0 && m_startMs < 86400000.0) {
        const int seconds = static_cast<int>(m_startMs / 1000.0);
        o.passHour = static_cast<int16_t>(seconds / 3600);
        o.passMinute = static_cast<int16_t>(seconds / 60 % 60);
        o.passSecond = static_cast<int16_t>(seconds % 60);
    }
    // The stored geometry counts as valid by itself; the recovery that follows may add the track
    // but cannot take the geometry away.
    m_geometryValid = true;
    if (version >= 2)
        RecoverSatellitePositions();
}

void CSGP4Navigation::RecoverSatellitePositions()
{
    // The stored form keeps the satellite's height in whole kilometres, which would move the swath
    // edges by up to 1.2 km, and not its motion during a scan. The stored elements give both: the
    // pass is set up again aside and, when that reproduces the stored track, its satellite
    // positions are taken over. The stored geometry itself is used as it is.
    TPassGeometry& g = *m_geometry;
    if (g.lines <= 0 || g.pixels < 2)
        return;
    // A recomputation overwrites the geometry it starts from, so it runs on a copy. The copy is
    // filled by Assign, not by Serialize, so this does not call itself again.
    CSGP4Navigation aside;
    aside.Assign(*this);
    if (!aside.RecomputeGeometry())
        return;
    const TPassGeometry& r = *aside.m_geometry;
    if (r.lines != g.lines || r.pixels != g.pixels || r.scanDirection != g.scanDirection)
        return;
    // The comparisons are written as "not less than" so that a NaN on either side also counts as a
    // mismatch. One line out of tolerance is enough to give up the whole track.
    for (int j = 0; j < g.lines; ++j)
        for (int c = 0; c < 3; ++c)
            if (!(std::fabs(r.nadir[j][c] - g.nadir[j][c]) < 0.05) ||
                !(std::fabs(r.crossTrack[j][c] - g.crossTrack[j][c]) < 1e-5))
                return;
    *m_track = *aside.m_track;
    m_trackValid = true;
}

// The height is in kilometres, and Initialise divides its metres by 1000: 123 m becomes "0.1230".
// Longitude is counted positive to the west.
void CSGP4Navigation::SetStationTexts(double heightKm, double westLongitude, double latitude)
{
    FormatText(m_station->height, "%.4f", heightKm);
    FormatText(m_station->westLongitude, "%.4f", westLongitude);
    FormatText(m_station->latitude, "%.4f", latitude);
    m_station->clockOffset = 0;
}

// The date is taken in UTC. The clamps keep the year to four characters and month and day to two;
// shorter numbers are padded with blanks on the left.
void CSGP4Navigation::SetPassDateTexts(int64_t time)
{
    const time_t t = static_cast<time_t>(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    FormatText(m_observation->year, "%4d", std::clamp(tm.tm_year + 1900, 0, 9999));
    FormatText(m_observation->month, "%2d", std::clamp(tm.tm_mon + 1, 1, 12));
    FormatText(m_observation->day, "%2d", std::clamp(tm.tm_mday, 1, 31));
}

// A false answer does not have to mean that there is no geometry: when just the administrative
// message fails, the pass is still set up with the attitude from the settings.
bool CSGP4Navigation::Initialise(const void* source, intptr_t, intptr_t)
{
    const auto* pass = static_cast<const TPolarPassNavigationSource*>(source);
    if (!CNavigation::Initialise(source, 0, 0) || !pass->settings)
        return false;
    Reset();
    const CSatelliteSettings& settings = *pass->settings;
    m_linesPerSecond = settings.m_scanRate;
    // The settings fill the orbit record first; the scan direction and the pixel and line counts
    // of this pass are written into it afterwards.
    settings.GetOrbitRecord(m_orbit.get());
    m_orbit->scanDirection = static_cast<int16_t>(pass->passDirection);

    SetPassDateTexts(pass->passStart);
    m_startMs = pass->startMsOfDay;
    SetStationTexts(pass->stationHeightMetres / 1000.0, pass->stationWestLongitude, pass->stationLatitude);

    TPassGeometry& g = *m_geometry;
    g.pixelStep = 1.0;
    g.reserved = 0;
    // Both counts are held in 16 bits, and the lines must also fit the fixed arrays, so a longer
    // pass is cut at kMaxPassLines.
    g.pixels = static_cast<int16_t>(std::clamp(pass->pixels, 0, 32767));
    g.lines = static_cast<int16_t>(std::clamp(pass->lines, 0, kMaxPassLines));
    m_orbit->pixelsPerLine = g.pixels;
    m_orbit->lines = g.lines;

    TAttitude& att = *m_attitude;
    att.biasValid = settings.m_attitudeBiasValid;
    att.pitchBias = settings.m_pitchBias;
    att.rollBias = settings.m_rollBias;
    att.yawBias = settings.m_yawBias;
    att.yawSteeringValid = settings.m_yawSteeringValid;
    att.cx = settings.m_yawSteeringCx;
    att.cy = settings.m_yawSteeringCy;
    att.cz = settings.m_yawSteeringCz;

    const int dataType = settings.m_dataType;
    // Data types 0 to 2 share kind 2, while 3 and 5 keep their own number and the rest get 0. None
    // of them is kind 1, so RecomputeGeometry gives the engine a time for each line.
    g.sensorKind = dataType >= 0 && dataType <= 2 ? 2 : dataType == 3 ? 3 : dataType == 5 ? 5 : 0;
    m_columnMirror = (dataType >= 0 && dataType <= 3) || dataType == 5 ? 1 : 0;

    bool answer = true;
    if (dataType == 3 && !pass->administrativeMessagePath.empty()) {
        // The message is read into a separate record because ReadAttitudeFile can fail after it
        // has already added some biases. The settings' attitude is replaced as a whole or not at
        // all.
        TAttitude message;
        answer = ReadAttitudeFile(pass->administrativeMessagePath, &message);
        if (answer && message.biasValid && message.yawSteeringValid)
            att = message;
    }

    m_rawLeft = 0;
    m_rawTop = 0;
    m_rawRight = g.pixels;
    m_rawBottom = g.lines;
    // RecomputeGeometry stands first in the expression so that it runs even when the message could
    // not be read.
    return RecomputeGeometry() && answer;
}

// Returns true once the input is accepted, even if the geometry could not be computed; HasGeometry
// tells the caller that.
bool CSGP4Navigation::InitialiseForImage(const TImageNavigationSource& source)
{
    if (!source.settings || (source.fromRawData && !source.hasFrameRecord))
        return false;
    CNavigation::Initialise(&source, 0, 0);
    Reset();
    const CSatelliteSettings& settings = *source.settings;
    m_linesPerSecond = settings.m_scanRate;
    settings.GetOrbitRecord(m_orbit.get());
    TPassGeometry& g = *m_geometry;

    int width = std::clamp(source.width, 0, kRawLimit);
    int height = std::clamp(source.height, 0, kRawLimit);
    const bool timeOrder = source.passDirection & 1;
    // Start of the UTC day, also for times before 1970: for -1 the remainder becomes 86399 and the
    // day starts at -86400, where a plain % would give 0.
    const int64_t day = source.imageTime - ((source.imageTime % 86400) + 86400) % 86400;
    if (source.fromRawData) {
        const double sub = std::isfinite(source.frameSubsampling) && source.frameSubsampling > 0
                               ? source.frameSubsampling
                               : 1.0;
        // Image size times subsampling gives the raw area: 500 columns at a subsampling of 4 cover
        // 2000 raw columns.
        width = static_cast<int>(std::clamp(width * sub, 0.0, double(kRawLimit)));
        height = static_cast<int>(std::clamp(height * sub, 0.0, double(kMaxPassLines)));
        g.pixels = 2048;
        g.sensorKind = 2;
        // Raw pixels per image pixel: the raw area is the image's size times the frame's subsampling.
        m_subsampling = sub;
        const int first = std::clamp(source.firstColumn, -kRawLimit, kRawLimit);
        if (timeOrder) {
            m_rawLeft = first;
            m_rawRight = first + width;
        } else {
            // Against time order the columns are counted from the other edge of the 2048. A first
            // column of 101 with a width of 500 gives the half-open range 1448 to 1948, and a full
            // line starting at 1 gives 0 to 2048.
            m_rawLeft = 2049 - first - width;
            m_rawRight = 2049 - first;
        }
        m_rawTop = 0;
        m_rawBottom = height;
        m_startMs = source.firstLineMsOfDay;
        // Against time order the first image line is the latest one, so the start lies height - 1
        // lines earlier: 601 lines at 6 per second move it back by 100000 ms.
        if (!timeOrder && m_linesPerSecond > 0)
            m_startMs -= (height - 1) * 1000.0 / m_linesPerSecond;
    } else {
        g.pixels = 1000;
        g.sensorKind = 1;
        m_subsampling = 1.0;
        m_rawLeft = m_rawTop = 0;
        m_rawRight = width;
        m_rawBottom = height;
        const time_t t = static_cast<time_t>(source.imageTime);
        std::tm tm{};
        gmtime_r(&t, &tm);
        m_orbit->passYear = static_cast<int16_t>(tm.tm_year + 1900);
        m_orbit->passMonth = static_cast<int16_t>(tm.tm_mon + 1);
        m_orbit->passDay = static_cast<int16_t>(tm.tm_mday);
        m_orbit->passHour = static_cast<int16_t>(tm.tm_hour);
        m_orbit->passMinute = static_cast<int16_t>(tm.tm_min);
        m_orbit->passSecond = static_cast<int16_t>(tm.tm_sec);
        // The position at the pass start is taken at the image time.
        m_startMs = (source.imageTime - day) * 1000.0;
    }
    m_columnMirror = 1;
    g.lines = static_cast<int16_t>(std::min(height, kMaxPassLines));
    m_orbit->pixelsPerLine = g.pixels;
    m_orbit->lines = g.lines;
    // Reduces the direction to 4 or 5, keeping its lowest bit; 4 is what IsNorthbound recognises.
    m_orbit->scanDirection = static_cast<int16_t>((source.passDirection & 1) + 4);
    SetPassDateTexts(source.imageTime);
    SetStationTexts(0.0, 1.0, 1.0);
    g.pixelStep = 1.0;
    m_cropColumnOffset = source.cropColumnOffset;
    m_cropLineOffset = source.cropLineOffset;
    RecomputeGeometry();
    return true;
}

// The steps build on each other: position at the pass start, ascending node, line times, then the
// geometry. Both validity flags are cleared first, so a failure at any step leaves the object
// answering no geographic queries.
bool CSGP4Navigation::RecomputeGeometry()
{
    ReleaseInverseNavigation();
    m_geometryValid = false;
    m_trackValid = false;
    TOrbitRecord& o = *m_orbit;
    TPassGeometry& g = *m_geometry;
    o.linesPerSecond = static_cast<int16_t>(std::clamp(m_linesPerSecond, 0, 32767));
    m_observation->startMinutes = m_startMs / 60000.0;
    // The flag is set for the two calls that start from the elements and cleared before the pass
    // geometry is set up.
    o.newElements = 1;
    if (m_engine->LocateAtPassStart(*m_station, &o, m_observation.get()) != 0)
        return false;
    if (m_engine->FindAscendingNode(*m_station, &o, m_observation.get(), m_node.get()) != 0)
        return false;
    o.earthRotationTerm = m_node->nodalPeriod;
    o.newElements = 0;

    if (g.sensorKind != 1) {
        m_engine->ClearLineTimes();
        // ScanLineMs divides by this rate.
        if (m_linesPerSecond <= 0)
            return false;
        for (int i = 0; i < g.lines; ++i) {
            const double t = ScanLineMs(i);
            // The time is limited while still a double, since converting one outside the 32-bit
            // range would be undefined.
            m_engine->SetLineTime(i, static_cast<int32_t>(std::clamp(t, -2147483648.0, 2147483647.0)));
        }
    }
    m_geometryValid = m_engine->SetUpPassGeometry(o, *m_attitude, g, m_track.get());
    m_trackValid = m_geometryValid;
    return m_geometryValid;
}

// The angle is kept in the orbit record as a float, so GetSwatheAngle may return a slightly
// rounded value. The whole pass is recomputed with it.
bool CSGP4Navigation::SetSwatheAngle(double degrees)
{
    ReleaseInverseNavigation();
    m_orbit->scanAngle = static_cast<float>(degrees);
    return RecomputeGeometry();
}

bool CSGP4Navigation::Renavigate()
{
    ReleaseInverseNavigation();
    return RecomputeGeometry();
}

// Clears just the flag; the engine's tables stay until PrepareInverse builds them again. Code that
// alters the geometry or the track has to call this, or searches would go on using tables of the
// old pass.
void CSGP4Navigation::ReleaseInverseNavigation()
{
    m_inverseReady = false;
}

double CSGP4Navigation::GetSwatheAngle() const
{
    return m_orbit->scanAngle;
}

double CSGP4Navigation::GetInclination() const
{
    return m_orbit->inclination;
}

bool CSGP4Navigation::IsValid() const
{
    return HasGeometry();
}

// At least two pixels are required, so a pass with a single column counts as having no geometry.
bool CSGP4Navigation::HasGeometry() const
{
    return m_geometryValid && m_geometry->lines > 0 && m_geometry->pixels >= 2;
}

bool CSGP4Navigation::IsLineReversed() const
{
    return (m_geometry->scanDirection & 1) == 0;
}

// The mirror setting swaps the meaning of the direction's lowest bit. With mirror 1, direction 4
// is reversed and 5 is not; with mirror 0 it is the other way round.
bool CSGP4Navigation::IsColumnReversed() const
{
    const bool bit = m_geometry->scanDirection & 1;
    return m_columnMirror == 1 ? !bit : bit;
}

int CSGP4Navigation::GetRawWidth() const
{
    return m_rawRight - m_rawLeft;
}

int CSGP4Navigation::GetRawHeight() const
{
    return m_rawBottom - m_rawTop;
}

// The rectangle is half-open, so the last column is one less than the right edge; an empty
// rectangle gives a last column below the first. Either pointer may be null.
bool CSGP4Navigation::GetRawColumnRange(int* first, int* last) const
{
    if (first)
        *first = m_rawLeft;
    if (last)
        *last = m_rawRight - 1;
    return true;
}

bool CSGP4Navigation::GetRawLineRange(int* first, int* last) const
{
    if (first)
        *first = m_rawTop;
    if (last)
        *last = m_rawBottom - 1;
    return true;
}

bool CSGP4Navigation::IsRawColumnInside(int column) const
{
    return m_rawLeft <= column && column < m_rawRight;
}

bool CSGP4Navigation::IsRawLineInside(int line) const
{
    return m_rawTop <= line && line < m_rawBottom;
}

// The base class counts from the corner of the rectangle, so the flip comes before the offset is
// added. With edges 1448 and 1948, a reversed column 0 becomes 499 and then 1947.
bool CSGP4Navigation::ImageToRaw(int column, int line, int out[2])
{
    if (!CNavigation::ImageToRaw(column, line, out))
        return false;
    if (IsColumnReversed())
        out[0] = GetRawWidth() - out[0] - 1;
    if (IsLineReversed())
        out[1] = GetRawHeight() - out[1] - 1;
    out[0] += m_rawLeft;
    out[1] += m_rawTop;
    return true;
}

// Undoes ImageToRaw in the opposite order: offset off first, then the flip. Raw column 1947 in
// that example becomes 499 and then 0. Fractions of a pixel are kept.
bool CSGP4Navigation::RawToImage(double column, double line, double* x, double* y)
{
    column -= m_rawLeft;
    line -= m_rawTop;
    if (IsColumnReversed())
        column = GetRawWidth() - 1 - column;
    if (IsLineReversed())
        line = GetRawHeight() - 1 - line;
    return CNavigation::RawToImage(column, line, x, y);
}

bool CSGP4Navigation::RawToImagePixel(int column, int line, int out[2])
{
    column -= m_rawLeft;
    line -= m_rawTop;
    if (IsColumnReversed())
        column = GetRawWidth() - 1 - column;
    if (IsLineReversed())
        line = GetRawHeight() - 1 - line;
    return CNavigation::RawToImagePixel(column, line, out);
}

bool CSGP4Navigation::RawToLatLon(int column, int line, double* lat, double* lon)
{
    if (!IsRawColumnInside(column) || !IsRawLineInside(line) || !HasGeometry())
        return false;
    const TPassGeometry& g = *m_geometry;
    const int pixel = IsColumnReversed() ? column : g.pixels - column - 1;
    const int scanLine = IsLineReversed() ? g.lines - line - 1 : line;
    // Starting from NaN makes a position that the engine did not fill in count as a failure.
    float latitude = NAN, west = NAN;
    m_engine->ScanToLatLon(pixel, scanLine, &latitude, &west, nullptr, g,
                           m_trackValid ? m_track.get() : nullptr);
    if (std::isnan(latitude) || std::isnan(west))
        return false;
    if (lat)
        *lat = latitude;
    // The engine counts longitude positive to the west, callers to the east.
    if (lon)
        *lon = -west;
    return true;
}

void CSGP4Navigation::PrepareInverse()
{
    // The inverse tables are built on the first position asked for.
    if (!m_inverseReady) {
        m_engine->SetUpInverseNavigation(*m_geometry, 1.0f, 1.0f, 0, 0,
                                         m_trackValid ? m_track.get() : nullptr);
        m_inverseReady = true;
    }
}

bool CSGP4Navigation::LatLonToRaw(double lat, double lon, double* column, double* line)
{
    if (!HasGeometry() || !std::isfinite(lat) || !std::isfinite(lon))
        return false;
    PrepareInverse();
    int16_t pixel = 0, scanLine = 0;
    m_engine->LatLonToScanPixel(static_cast<float>(lat), static_cast<float>(lon), &pixel, &scanLine);
    // The engine reports a place outside the pass by setting both numbers to 32767.
    if (pixel == 32767 && scanLine == 32767)
        return false;
    return ScanPixelToRaw(pixel, scanLine, column, line);
}

// Gives the position in the engine's own scan numbering with fractions, without the flips that
// ScanPixelToRaw applies for the raw results.
bool CSGP4Navigation::LatLonToScanPosition(double lat, double lon, double* sample, double* line)
{
    if (!HasGeometry() || !std::isfinite(lat) || !std::isfinite(lon))
        return false;
    PrepareInverse();
    return m_engine->LatLonToScanPosition(static_cast<float>(lat), static_cast<float>(lon), sample, line);
}

// Takes a scan line as a hint for the search, in the engine's numbering and not as a raw line.
bool CSGP4Navigation::LatLonToRawNear(double lat, double lon, int nearScanLine, double* column, double* line)
{
    if (!HasGeometry() || !std::isfinite(lat) || !std::isfinite(lon))
        return false;
    PrepareInverse();
    int16_t pixel = 0;
    uint16_t scanLine = 0;
    if (!m_engine->LatLonToScanNear(static_cast<float>(lat), static_cast<float>(lon), nearScanLine, &pixel,
                                    &scanLine))
        return false;
    return ScanPixelToRaw(pixel, static_cast<int16_t>(scanLine), column, line);
}

// Returns one byte per scan line, 1 where the track bends unevenly, indexed by the engine's scan
// line and not by the raw line. Without geometry the result is empty.
std::vector<uint8_t> CSGP4Navigation::GetRoughScanLines() const
{
    std::vector<uint8_t> rough;
    if (!HasGeometry())
        return rough;
    const TPassGeometry& g = *m_geometry;
    const int lines = std::clamp<int>(g.lines, 0, kMaxPassLines);
    rough.assign(size_t(lines), 0);
    // The turn between two lines' along-track directions; a line whose turn differs from the
    // one before by more than this moves a place 1500 km off the nadir by a hundredth of a line.
    constexpr double kTurnChange = 5e-6;
    // The length of the cross product divided by both lengths is the sine of the angle between
    // steps k - 1 and k, practically the angle itself when small. A step of zero length or NaN
    // gives -1, which no real turn can be.
    auto turn = [&](int k) {
        const auto &a = g.alongStep[size_t(k) - 1], &b = g.alongStep[size_t(k)];
        const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        if (!(la > 0) || !(lb > 0))
            return -1.0;
        const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / (la * lb);
    };
    for (int k = 3; k < lines; ++k) {
        const double now = turn(k), before = turn(k - 1);
        if (now < 0 || before < 0 || std::fabs(now - before) > kTurnChange)
            for (int j = std::max(0, k - 2); j <= std::min(lines - 1, k + 1); ++j)
                rough[size_t(j)] = 1;
    }
    return rough;
}

// Flips within the full pixel and line counts of the pass: of 2048 pixels, a reversed pixel 0
// becomes 2047. The result is not tested against the raw rectangle.
bool CSGP4Navigation::ScanPixelToRaw(int pixel, int scanLine, double* column, double* line) const
{
    if (!HasGeometry())
        return false;
    const TPassGeometry& g = *m_geometry;
    int c = pixel, l = scanLine;
    if (IsColumnReversed())
        c = g.pixels - c - 1;
    if (IsLineReversed())
        l = g.lines - l - 1;
    if (column)
        *column = c;
    if (line)
        *line = l;
    return true;
}

bool CSGP4Navigation::GetRawLineTime(int line, double* msOfDay) const
{
    if (!HasGeometry() || !IsRawLineInside(line) || !msOfDay)
        return false;
    const TPassGeometry& g = *m_geometry;
    const int scanLine = IsLineReversed() ? g.lines - line - 1 : line;
    if (scanLine < 0 || scanLine >= g.lines)
        return false;
    if (m_linesPerSecond <= 0)
        return false;
    *msOfDay = ScanLineMs(scanLine);
    return true;
}

double CSGP4Navigation::ScanLineMs(int scanLine) const
{
    // The lines run evenly from the start: in time order, or from the last for a northbound pass,
    // whose lines the orbit engine counts from its end.
    const TPassGeometry& g = *m_geometry;
    // For kinds other than 1 the direction comes from the orbit record, because RecomputeGeometry
    // asks for the line times before the engine has set up the geometry.
    const bool fromEnd =
        g.sensorKind == 1 ? (g.scanDirection & 1) == 0 : IsNorthbound(m_orbit->scanDirection);
    return m_startMs + (fromEnd ? g.lines - 1 - scanLine : scanLine) * (1000.0 / m_linesPerSecond);
}

bool CSGP4Navigation::GetSatelliteAnglesAtImage(int column, int line, double* zenith, double* azimuth)
{
    int raw[2];
    double lat = 0, lon = 0;
    if (!ImageToRaw(column, line, raw) || !RawToLatLon(raw[0], raw[1], &lat, &lon))
        return false;
    const TPassGeometry& g = *m_geometry;
    const int scanLine = IsLineReversed() ? g.lines - raw[1] - 1 : raw[1];
    float subLat = NAN, subWest = NAN;
    int16_t altitude = 0;
    // The middle pixel of the same scan line stands for the point below the satellite, and its
    // altitude gives the satellite's height.
    m_engine->ScanToLatLon(g.pixels / 2, scanLine, &subLat, &subWest, &altitude, g,
                           m_trackValid ? m_track.get() : nullptr);
    if (std::isnan(subLat) || std::isnan(subWest))
        return false;
    const double satelliteRadius = altitude + kEarthRadiusKm;
    // Just the azimuth is taken from the shared routine, hence the null pointer for the zenith
    // angle. The west longitude is negated to match the place's east longitude.
    if (!ComputeSatelliteViewAngles(lat, lon, subLat, -subWest, satelliteRadius, nullptr, azimuth))
        return false;
    if (zenith) {
        // The shared routine's slant range holds for geostationary distances and its central angle
        // for a sub-satellite point on the equator; a polar orbiter is ten times nearer and anywhere.
        const double k =
            std::sin(lat * kDegToRad) * std::sin(subLat * kDegToRad) +
            std::cos(lat * kDegToRad) * std::cos(subLat * kDegToRad) * std::cos((lon + subWest) * kDegToRad);
        // k is the cosine of the angle at the Earth's centre between the place and the point below
        // the satellite. Rounding can carry it slightly past 1, where acos would give NaN.
        const double c = std::acos(std::clamp(k, -1.0, 1.0));
        // The law of cosines gives the slant range and the law of sines the zenith angle. At an
        // altitude of 850 km and a central angle of 10 degrees the range is about 1461 km and the
        // zenith angle about 59 degrees; directly below the satellite it is 0.
        const double range = std::sqrt(satelliteRadius * satelliteRadius + kMeanRadiusKm * kMeanRadiusKm -
                                       2 * satelliteRadius * kMeanRadiusKm * k);
        *zenith =
            range > 0 ? std::asin(std::min(1.0, satelliteRadius * std::sin(c) / range)) / kDegToRad : 0.0;
    }
    return true;
}

bool CSGP4Navigation::GetScanAngleAtImage(int column, int line, double* degrees)
{
    int raw[2];
    if (!degrees || !ImageToRaw(column, line, raw))
        return false;
    // The engine takes a 16-bit column, so the raw column is limited instead of wrapping round.
    m_engine->GetScanAngle(static_cast<int16_t>(std::clamp(raw[0], -32768, 32767)), degrees, *m_geometry);
    return true;
}

// A null target stands for this object's own attitude. The biases are summed onto what the target
// holds, and a failure in a later group leaves the earlier ones added, so a caller that needs all
// or nothing passes a fresh record.
bool CSGP4Navigation::ReadAttitudeFile(const std::string& path, TAttitude* target)
{
    if (!target)
        target = m_attitude.get();
    const std::unique_ptr<IAdministrativeMessage> message = ReadAdministrativeMessage(path);
    if (!message)
        return false;
    // The element searches run forward and ignore nesting: each group starts again at the top.
    message->ResetParser();
    if (!message->FindElement("navigation") || !AddBiases(*message, target))
        return false;
    message->ResetParser();
    if (!message->FindElement("processing"))
        return false;
    // Steps through the instruments until the wanted name turns up, ignoring case, and fails when
    // they run out. The search stays at that place, so AddBiases picks up the next bias group
    // after it.
    for (std::string name;;) {
        if (!message->GetAttributeText("instrument", "name", name, true))
            return false;
        if (strcasecmp(name.c_str(), "avhrr") == 0)
            break;
    }
    if (!AddBiases(*message, target))
        return false;
    message->ResetParser();
    double cx = 0, cy = 0, cz = 0;
    if (!message->FindElement("navigation") || !message->FindElement("yaw-steering-coefficients") ||
        !GetElementNumber(*message, "pitch-cx", &cx) || !GetElementNumber(*message, "roll-cy", &cy) ||
        !GetElementNumber(*message, "yaw-cz", &cz))
        return false;
    // The coefficients are replaced, not summed, once all three have been read.
    target->cx = cx;
    target->cy = cy;
    target->cz = cz;
    target->yawSteeringValid = 1;
    return true;
}
