/*
 * Converts the counts of geostationary imagers to physical values: SEVIRI through linear
 * coefficients from a file prologue, GVAR through constants looked up by satellite and detector,
 * and ABI through the coefficients given for a band. Calibration classes can also be registered by
 * type id and created from it, and a free function gives GOES imager temperatures without an
 * object. The thermal paths written out here share one pattern: count to radiance, radiance to
 * temperature by the inverse Planck function, then a correction for the width of the band. For
 * GVAR the satellite is set first, then the channel, then the coefficients are updated.
 */
#include "calibration/GeostationaryCalibration.h"

#include "calibration/CalibrationUtil.h"
#include "core/DateTime.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <new>

namespace {

// A static inside a function is built on first use, so makers can be registered from static
// initialisers of other files whatever their order. Makers below relies on the same rule.
std::mutex& MakersLock()
{
    static std::mutex lock;
    return lock;
}

// The map has no protection of its own: hold MakersLock during each access.
std::map<int, CalibrationMaker>& Makers()
{
    static std::map<int, CalibrationMaker> makers;
    return makers;
}

// Atomic, so that the reader can be set while another thread loads a file, without a lock.
std::atomic<SEVIRIPrologueReader> g_prologueReader{nullptr};

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold for letters beyond ASCII.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// A second registration under the same type id replaces the first.
void RegisterCalibrationMaker(int typeId, CalibrationMaker maker)
{
    std::lock_guard<std::mutex> hold(MakersLock());
    Makers()[typeId] = maker;
}

// Creates the object for a type id, or returns null if no maker is registered under it.
std::unique_ptr<CCalibration> MakeRegisteredCalibration(int typeId)
{
    // The maker is copied out under the lock and called after its release. If it were called
    // inside, a maker that registers or creates another type would block on the same mutex.
    CalibrationMaker maker = nullptr;
    {
        std::lock_guard<std::mutex> hold(MakersLock());
        auto it = Makers().find(typeId);
        if (it != Makers().end())
            maker = it->second;
    }
    return maker ? maker() : nullptr;
}

// A null reader switches the prologue step off: InitialiseFromFile tests for it and then leaves
// the channel uncalibrated.
void SetSEVIRIPrologueReader(SEVIRIPrologueReader reader)
{
    g_prologueReader = reader;
}

// SEVIRI ----------------------------------------------------------------------

const CSEVIRICalibration::Channel CSEVIRICalibration::kChannels[12] = {
    {"VIS006", 20.76, 0, 0, 0},
    {"VIS008", 23.24, 0, 0, 0},
    {"IR_016", 19.85, 0, 0, 0},
    {"IR_039", 0, 2569.094, 0.9959, 3.471},
    {"WV_062", 0, 1598.566, 0.9963, 2.219},
    {"WV_073", 0, 1362.142, 0.9991, 0.485},
    {"IR_087", 0, 1149.083, 0.9996, 0.181},
    {"IR_097", 0, 1034.345, 0.9999, 0.060},
    {"IR_108", 0, 930.659, 0.9983, 0.627},
    {"IR_120", 0, 839.661, 0.9988, 0.397},
    {"IR_134", 0, 752.381, 0.9981, 0.576},
    {"HRV", 25.11, 0, 0, 0},
};

namespace {

// The band constants of the infra-red channels 3 to 10 of Meteosat-9, -10 and -11 (MSG2 to MSG4):
// EUMETSAT, "The Conversion from Effective Radiances to Equivalent Brightness Temperatures",
// EUM/MET/TEN/11/0569. The channel table above holds Meteosat-8's (MSG1); each later instrument
// has its own spectral responses, and the MSG1 constants put an MSG2 temperature 0.1 K off.
struct BandConstants {
    // The fields replace nu, a and b of a channel table entry in CalibrateChannel; the irradiance
    // is not among them, since these are thermal channels.
    double nu, a, b;
};
// The row is the MSG number less 2, the column the channel index less 3. IR_108 has index 8, so on
// MSG3 it takes row 1, column 5: 929.842, 0.9983, 0.6084.
const BandConstants kLaterSEVIRIs[3][8] = {
    {{2568.832, 0.9954, 3.438},
     {1600.548, 0.9963, 2.185},
     {1360.330, 0.9991, 0.470},
     {1148.620, 0.9996, 0.179},
     {1035.289, 0.9999, 0.056},
     {931.700, 0.9983, 0.640},
     {836.445, 0.9988, 0.408},
     {751.792, 0.9981, 0.561}},
    {{2547.771, 0.9915, 2.9002},
     {1595.621, 0.9960, 2.0337},
     {1360.337, 0.9991, 0.4340},
     {1148.130, 0.9996, 0.1714},
     {1034.715, 0.9999, 0.0527},
     {929.842, 0.9983, 0.6084},
     {838.659, 0.9988, 0.3882},
     {750.653, 0.9982, 0.5390}},
    {{2555.280, 0.9916, 2.9438},
     {1596.080, 0.9959, 2.0780},
     {1361.748, 0.9990, 0.4929},
     {1147.433, 0.9996, 0.1731},
     {1034.851, 0.9998, 0.0597},
     {931.122, 0.9983, 0.6256},
     {839.113, 0.9988, 0.4002},
     {748.585, 0.9981, 0.5635}},
};

} // namespace

// The index returned is also the position of the channel in the slope and offset arrays of the
// prologue, so the order of the table must not change. Case is ignored, and an unknown name gives
// -1.
int CSEVIRICalibration::ChannelIndex(const std::string& name)
{
    for (int i = 0; i < 12; ++i)
        if (EqualsNoCase(name, kChannels[i].name))
            return i;
    return -1;
}

CSettings& CSEVIRICalibration::CopyFrom(const CSettings& other)
{
    CLinearCalibration::CopyFrom(other);
    if (auto* o = dynamic_cast<const CSEVIRICalibration*>(&other))
        m_channel = o->m_channel;
    return *this;
}

void CSEVIRICalibration::SetDefaults()
{
    CLinearCalibration::Reset(true);
    m_channel.clear();
}

// The channel name belongs to version 2 of the stored form. An older archive has none, and reading
// it there would consume the bytes of whatever follows.
void CSEVIRICalibration::Serialize(plat::Archive& ar)
{
    CLinearCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t{2} << m_channel;
        return;
    }
    int32_t version = 0;
    ar >> version;
    // Cleared before the version test, so that loading an older archive does not leave the name of
    // a previous channel.
    m_channel.clear();
    if (version >= 2)
        ar >> m_channel;
}

std::string CSEVIRICalibration::GetPlaneKindName() const
{
    return m_channel.empty() ? CLinearCalibration::GetPlaneKindName() : m_channel;
}

// A raw source alone does not calibrate this class; the coefficients come through
// InitialiseFromFile or a direct call of CalibrateChannel.
bool CSEVIRICalibration::InitialiseFromSource(CRawDataSource*)
{
    return false;
}

// Combines the channel's constants with the slope and offset of the image and hands them to the
// linear base class. The name is kept even if the call fails, so the plane can still be labelled,
// while the coefficients and m_calibrated stay as they were.
bool CSEVIRICalibration::CalibrateChannel(const std::string& channel, double slope, double offset,
                                          int dayOfYear, int msg)
{
    m_channel = channel;
    const int index = ChannelIndex(channel);
    if (index < 0 || !std::isfinite(slope) || !std::isfinite(offset))
        return false;
    // A copy, because the later satellites' constants are put into it and the shared table must
    // keep those of Meteosat-8.
    Channel c = kChannels[index];
    // Only the thermal channels 3 to 10 differ by satellite here. Any MSG number other than 2 to
    // 4, including 0 for unknown, keeps the table's constants.
    if (msg >= 2 && msg <= 4 && index >= 3 && index <= 10) {
        const BandConstants& k = kLaterSEVIRIs[msg - 2][index - 3];
        c.nu = k.nu;
        c.a = k.a;
        c.b = k.b;
    }
    double irradiance = c.irradiance;
    // A day of 0 means that the date is unknown and leaves the irradiance unscaled. With a factor
    // of 1.01 the 20.76 of VIS006 becomes 20.76 / 1.0201 = 20.35; thermal channels have an
    // irradiance of 0, which stays 0.
    if (dayOfYear > 0) {
        const double d = GetSunEarthDistanceFactor(dayOfYear);
        if (d != 0)
            irradiance /= d * d;
    }
    SetCoefficients(irradiance, c.nu, c.a, c.b, slope, offset);
    m_calibrated = true;
    return true;
}

// Tries to calibrate from the prologue next to the image. Only a failure of the base class returns
// false: a missing reader, another satellite or an unknown channel still returns true, so success
// has to be read from the calibrated state and not from the result.
bool CSEVIRICalibration::InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                                            const std::string& folder)
{
    if (!CCalibration::InitialiseFromFile(item, source, folder))
        return false;
    m_channel.clear();
    // The pointer is loaded once, so the test and the call below use the same reader even if
    // another thread sets a new one in between.
    const SEVIRIPrologueReader reader = g_prologueReader;
    TSEVIRIPrologueCalibration info;
    if (folder.empty() || !reader || !reader(source, item, folder, &info))
        return true;
    // Taken before the remaining checks, so the plane carries its channel name even if the
    // prologue could not be loaded.
    m_channel = info.channel;
    if (info.satellite.size() < 3 || !EqualsNoCase(info.satellite.substr(0, 3), "MSG") ||
        !info.prologueLoaded)
        return true;
    const int index = ChannelIndex(info.channel);
    if (index < 0)
        return true;
    // Stays 0 if the image has no time, which CalibrateChannel takes as an unknown date.
    int day = 0;
    if (info.time > 0) {
        const time_t t = static_cast<time_t>(info.time);
        std::tm tm{};
        // tm_yday counts from 0, so 1 January becomes day 1. The date is taken in UTC.
        if (gmtime_r(&t, &tm))
            day = tm.tm_yday + 1;
    }
    // The number follows the three letters: "MSG3" gives 3, and a bare "MSG" gives 0 and so the
    // constants of Meteosat-8.
    CalibrateChannel(info.channel, info.slope[index], info.offset[index], day,
                     std::atoi(info.satellite.c_str() + 3));
    return true;
}

// GVAR ------------------------------------------------------------------------

namespace {

// The wave number and the terms of T = alpha + beta * Teff + gamma * Teff^2, in the order used by
// the table's rows.
struct DetectorConstants {
    double nu, alpha, beta, gamma;
};

// The infra-red detectors' wave numbers and quadratic corrections of GOES-8 to GOES-15, rows by
// satellite, columns by detector index 1 to 10 (a detector a satellite does not have is all 0):
// NOAA/NESDIS Office of Satellite and Product Operations, "GOES imager calibration: conversion of
// GVAR counts to scene radiance and temperature", Tables 3-1 to 3-8 (coefficients n, a, b, g of
// T = a + b Teff + g Teff^2), www.ospo.noaa.gov/Operations/GOES/calibration/gvar-conversion.html.
// GOES-10 with the side it operated on (side 2), GOES-12 with side 1, GOES-13 to GOES-15 with their
// latest revision (ITT Rev H with the STAR correction). One published set throughout: the linear
// a, b of the 1996 tables belong with gamma 0, not with these gammas.
constexpr DetectorConstants kNone{0, 0, 0, 0};
const DetectorConstants kGVARDetectors[8][10] = {
    // GOES-8
    {{2556.71, -0.618007, 1.001825, -6.021442e-07},
     {2558.62, -0.668648, 1.002221, -1.323758e-06},
     {1481.91, -0.656443, 1.001914, -9.535221e-07},
     kNone,
     kNone,
     {934.30, -0.519333, 1.002834, -3.005194e-06},
     {935.38, -0.553431, 1.002894, -3.077855e-06},
     {837.06, -0.383077, 1.000856, 6.026892e-07},
     {837.00, -0.351510, 1.000340, 1.761416e-06},
     kNone},
    // GOES-9
    {{2555.18, -0.592268, 1.001040, -1.882973e-07},
     {2555.18, -0.592268, 1.001040, -1.882973e-07},
     {1481.82, -0.559306, 1.001602, -1.010812e-06},
     kNone,
     kNone,
     {934.59, -0.525515, 1.002411, -2.148433e-06},
     {934.28, -0.532929, 1.002616, -2.584012e-06},
     {834.02, -0.317704, 1.001058, -2.245684e-07},
     {834.09, -0.346344, 1.001261, -6.031501e-07},
     kNone},
    // GOES-10
    {{2552.9845, -0.63343694, 1.0013206, -4.2038547e-07},
     {2552.9845, -0.63343694, 1.0013206, -4.2038547e-07},
     {1486.2212, -0.66500842, 1.0017857, -7.3885254e-07},
     kNone,
     kNone,
     {936.10260, -0.36939128, 1.0017466, -1.4981835e-06},
     {935.98981, -0.41013697, 1.0020766, -2.1303556e-06},
     {830.88473, -0.32763317, 1.0014057, -9.5563444e-07},
     {830.89691, -0.32184480, 1.0013828, -9.3581045e-07},
     kNone},
    // GOES-11
    {{2562.07, -0.651377, 1.000828, -1.002675e-07},
     {2562.07, -0.651377, 1.000828, -1.002675e-07},
     {1481.53, -0.620175, 1.002104, -1.171163e-06},
     kNone,
     kNone,
     {931.76, -0.546157, 1.003175, -3.656323e-06},
     {931.76, -0.546157, 1.003175, -3.656323e-06},
     {833.67, -0.329940, 1.000974, 5.000439e-08},
     {833.04, -0.307032, 1.000903, 1.233306e-07},
     kNone},
    // GOES-12
    {{2562.45, -0.727744, 1.002131, -1.173898e-06},
     {2562.45, -0.727744, 1.002131, -1.173898e-06},
     kNone,
     {1536.43, -5.278975, 1.016476, -7.754348e-06},
     {1536.95, -5.280110, 1.016383, -7.607900e-06},
     {933.21, -0.534982, 1.002693, -2.667092e-06},
     {933.21, -0.534982, 1.002693, -2.667092e-06},
     kNone,
     kNone,
     {751.91, -0.177244, 1.000138, 1.163496e-06}},
    // GOES-13
    {{2561.7421, -1.4755462, 1.0028656, -5.8203946e-07},
     {2561.7421, -1.4755462, 1.0028656, -5.8203946e-07},
     kNone,
     {1522.5182, -4.1556932, 1.0142082, -8.0255086e-06},
     {1521.6645, -4.1411143, 1.0142255, -8.0755893e-06},
     {937.23449, -0.52227011, 1.0023802, -2.0798856e-06},
     {937.27498, -0.51783545, 1.0023789, -2.1027609e-06},
     kNone,
     kNone,
     {749.82589, -0.16089410, 1.0006896, -3.9853774e-07}},
    // GOES-14
    {{2577.3518, -1.5565294, 1.0027731, -4.0683469e-07},
     {2577.3518, -1.5565294, 1.0027731, -4.0683469e-07},
     kNone,
     {1519.3488, -3.9656363, 1.0133248, -7.5834376e-06},
     {1518.5610, -3.9615475, 1.0135737, -7.9139638e-06},
     {933.98541, -0.50944128, 1.0029288, -3.3213255e-06},
     {934.19579, -0.51352435, 1.0027813, -2.9825801e-06},
     kNone,
     kNone,
     {752.88143, -0.16549136, 1.0001953, 9.0998038e-07}},
    // GOES-15
    {{2562.7905, -1.5903939, 1.0026700, -3.1926330e-07},
     {2562.7905, -1.5903939, 1.0026700, -3.1926330e-07},
     kNone,
     {1521.1988, -3.9614910, 1.0132094, -7.4310172e-06},
     {1521.5277, -3.9580619, 1.0130975, -7.3039584e-06},
     {935.89417, -0.51798741, 1.0025141, -2.3893260e-06},
     {935.78158, -0.51371643, 1.0025320, -2.4517009e-06},
     kNone,
     kNone,
     {753.72229, -0.16676232, 1.0002673, 7.3287547e-07}},
};

// Indexed by detector number, with the visible detector at 0; the numbers in SelectChannel and
// LookUp refer to the same order.
const char* const kGVARDetectorNames[11] = {
    "Channel 1 VIS", "Channel 2A NIR", "Channel 2B NIR", "Channel 3 WV",  "Channel 3A WV", "Channel 3B WV",
    "Channel 4A IR", "Channel 4B IR",  "Channel 5A IR",  "Channel 5B IR", "Channel 6 IR",
};

// The order has to match the members arrays in ReadRegistry and WriteRegistry, which pair name and
// value by position.
const char* const kGVARValueNames[6] = {"Radiance M",        "Radiance B",       "Temperature V",
                                        "Temperature alpha", "Temperature beta", "Temperature gamma"};

// Guards the row index satellite - 8 into the eight rows of the detector table.
bool IsGVARSatellite(int satellite)
{
    return satellite >= 8 && satellite <= 15;
}

} // namespace

CGVARCalibration::CGVARCalibration() : CTabularCalibration(kTypeId)
{
    m_instrumentName = "GVAR";
}

// Detector -1 means that none is chosen, since 0 is the visible one. With M at 0 the division in
// Convert is not finite, so a count has no value until coefficients are loaded.
void CGVARCalibration::ResetMembers()
{
    m_satellite = 0;
    m_detector = -1;
    m_coefficients = Coefficients{0, 0, 0, 0, 0, 0};
}

void CGVARCalibration::SetDefaults()
{
    CTabularCalibration::Reset(true);
    ResetMembers();
}

CSettings& CGVARCalibration::CopyFrom(const CSettings& other)
{
    CTabularCalibration::CopyFrom(other);
    if (auto* o = dynamic_cast<const CGVARCalibration*>(&other); o && o != this) {
        m_satellite = o->m_satellite;
        m_detector = o->m_detector;
        m_coefficients = o->m_coefficients;
    }
    return *this;
}

// Stores the version, satellite, detector and the six coefficients in a fixed order, which loading
// repeats. The coefficients are stored rather than looked up again, so values changed by hand
// survive.
void CGVARCalibration::Serialize(plat::Archive& ar)
{
    CTabularCalibration::Serialize(ar);
    double* members[6] = {&m_coefficients.M,     &m_coefficients.B,    &m_coefficients.nu,
                          &m_coefficients.alpha, &m_coefficients.beta, &m_coefficients.gamma};
    if (ar.IsStoring()) {
        ar << int32_t{1} << int32_t(m_satellite) << int32_t(m_detector);
        for (double* m : members)
            ar << *m;
        return;
    }
    // Satellite and detector go through 32-bit locals, so the stored width does not depend on the
    // type of the members.
    int32_t version = 0, satellite = 0, detector = -1;
    ar >> version >> satellite >> detector;
    for (double* m : members)
        ar >> *m;
    m_satellite = satellite;
    m_detector = detector;
}

// Adds the six coefficients to what the base class reads. Satellite and detector are not among the
// values read by this method itself.
bool CGVARCalibration::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        m_coefficients = Coefficients{0, 0, 0, 0, 0, 0};
    if (!CTabularCalibration::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    double* members[6] = {&m_coefficients.M,     &m_coefficients.B,    &m_coefficients.nu,
                          &m_coefficients.alpha, &m_coefficients.beta, &m_coefficients.gamma};
    // The present member, as text, is the default for its name: after a reset a missing value
    // reads as 0, without one it keeps the member's value to eight decimals.
    for (int i = 0; i < 6; ++i) {
        std::string text;
        ReadRegistryString(&key, kGVARValueNames[i], &text, plat::Format("%.8f", *members[i]));
        *members[i] = std::atof(text.c_str());
    }
    CloseKey(key, openKey);
    return true;
}

bool CGVARCalibration::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // The base class writes under the key already open here. The loop stops at the first value
    // that fails, and the key is closed on either outcome.
    bool ok = CTabularCalibration::WriteRegistry(root, keyPath, key);
    const double members[6] = {m_coefficients.M,     m_coefficients.B,    m_coefficients.nu,
                               m_coefficients.alpha, m_coefficients.beta, m_coefficients.gamma};
    for (int i = 0; ok && i < 6; ++i) {
        const std::string text = plat::Format("%.8f", members[i]);
        ok = WriteRegistryString(&key, kGVARValueNames[i], &text) == 0;
    }
    CloseKey(key, openKey);
    return ok;
}

std::string CGVARCalibration::GetPlaneKindName() const
{
    if (m_detector >= 0 && m_detector <= 10)
        return kGVARDetectorNames[m_detector];
    return CTabularCalibration::GetPlaneKindName();
}

// Collects the count scaling and the temperature constants of one detector. A satellite outside 8
// to 15, or a detector outside 0 to 10, gets the default coefficients. For example, detector 4 of
// GOES-13 gets M 38.8383 and B 29.1287 from the switch and row 5, column 3 of the table, with wave
// number 1522.5182.
CGVARCalibration::Coefficients CGVARCalibration::LookUp(int satellite, int detector)
{
    Coefficients c;
    if (!IsGVARSatellite(satellite))
        return c;
    // The scaling of the counts is the channel's, the same on every satellite of the series.
    const bool later = satellite >= 12;
    // From GOES-12 on, detectors 4 and 5 replace detector 3 and detector 10 replaces 8 and 9. Each
    // such case tests the satellite, so a detector that is not aboard keeps the default M and B.
    switch (detector) {
    case 1:
    case 2:
        c.M = 227.3889, c.B = 68.2167;
        break;
    case 3:
        if (!later)
            c.M = 38.8383, c.B = 29.1287;
        break;
    case 4:
    case 5:
        if (later)
            c.M = 38.8383, c.B = 29.1287;
        break;
    case 6:
    case 7:
        c.M = 5.2285, c.B = 15.6854;
        break;
    case 8:
    case 9:
        if (!later)
            c.M = 5.0273, c.B = 15.3332;
        break;
    case 10:
        if (later)
            c.M = 5.5297, c.B = 16.5892;
        break;
    default:
        break;
    }
    // Detector 0 has no row here, as it yields no temperature. For a detector not aboard, the wave
    // number is 0 and Convert ends in 0 / log(1), which is not finite and so becomes kNoValue.
    if (detector >= 1 && detector <= 10) {
        const DetectorConstants& d = kGVARDetectors[satellite - 8][detector - 1];
        c.nu = d.nu, c.alpha = d.alpha, c.beta = d.beta, c.gamma = d.gamma;
    }
    return c;
}

// Takes any number from 1 up, but SelectChannel and Convert work only with 8 to 15. The
// coefficients of the previous satellite stay in place until UpdateCoefficients is called.
bool CGVARCalibration::SetSatellite(int number)
{
    if (number < 1)
        return false;
    m_satellite = number;
    return true;
}

// Maps an image channel to a detector and a kind of plane. Of paired detectors the first is taken,
// such as 6, "Channel 4A IR", for channel 4. The satellite must be set before, because channels 3
// and 5 depend on it. The coefficients are not loaded here; that takes a call of
// UpdateCoefficients. On false no member has changed.
bool CGVARCalibration::SelectChannel(int channel)
{
    if (!IsGVARSatellite(m_satellite))
        return false;
    const bool later = m_satellite >= 12;
    switch (channel) {
    case 1:
        m_detector = 0, m_planeKind = kPlaneVisible;
        break;
    case 2:
        m_detector = 1, m_planeKind = kPlaneInfrared;
        break;
    case 3:
        m_detector = later ? 4 : 3, m_planeKind = kPlaneWaterVapour;
        break;
    case 4:
        m_detector = 6, m_planeKind = kPlaneInfrared;
        break;
    // The fifth image channel is detector 8 up to GOES-11 and detector 10, "Channel 6 IR", from
    // GOES-12 on.
    case 5:
        m_detector = later ? 10 : 8, m_planeKind = kPlaneInfrared;
        break;
    default:
        return false;
    }
    // Works from m_planeKind, so it has to follow the switch.
    UnitKindFromPlaneKind();
    SetPixelMapping(0, 4, 10, true);
    m_calibrated = true;
    return true;
}

bool CGVARCalibration::UpdateCoefficients()
{
    // The visible detector (index 0) takes its M 1 and B 0 too: left at the defaults' 0 its
    // counts would all be divided by zero.
    if (m_satellite < 1 || m_detector < 0)
        return false;
    m_coefficients = LookUp(m_satellite, m_detector);
    return true;
}

// Turns a 10-bit count into a value: the visible detector gives count / 10.24, so 512 becomes 50,
// and the others give Celsius. The result is kNoValue wherever no finite value exists.
double CGVARCalibration::Convert(int raw) const
{
    // The end counts 0 and 1023 carry no measurement and are refused with everything outside the
    // 10 bits.
    if (!IsGVARSatellite(m_satellite) || m_detector < 0 || raw < 1 || raw > 1022)
        return kNoValue;
    const Coefficients& c = m_coefficients;
    // For detector 6, count 500 gives (500 - 15.6854) / 5.2285 = 92.63.
    const double R = (raw - c.B) / c.M;
    if (!std::isfinite(R))
        return kNoValue;
    if (m_detector == 0)
        return R / 10.24;
    // Counts below B have a negative radiance and no temperature: for detector 6 with B 15.6854,
    // count 15 is refused and 16 is the first to pass.
    if (!(R > 0))
        return kNoValue;
    // Inverse Planck function at the detector's wave number; the next line applies the quadratic
    // correction in kelvin and only then moves to Celsius.
    const double teff = kPlanckC2 * c.nu / std::log(kPlanckC1 * c.nu * c.nu * c.nu / R + 1);
    const double t = c.alpha + c.beta * teff + c.gamma * teff * teff - 273.15;
    return std::isfinite(t) ? t : kNoValue;
}

// True says that the object is calibrated, not that the count has a value: a refused count is
// still reported as true, so the caller has to look at the value itself.
bool CGVARCalibration::RawToValue(int raw, double* value, int temperatureUnit)
{
    if (!m_calibrated || !value)
        return false;
    double v = Convert(raw);
    // Only temperatures have a unit to change. The test relies on the infra-red and water vapour
    // kinds being adjacent in the enumeration, with the visible kind outside the range.
    if (m_planeKind >= kPlaneInfrared && m_planeKind <= kPlaneWaterVapour && temperatureUnit != kCelsius)
        v = calib_detail::CelsiusTo(v, temperatureUnit);
    *value = v;
    return true;
}

// Goes past CTabularCalibration to the general version of CCalibration.
int CGVARCalibration::RawToValues(const uint16_t* raw, int count, double* values, int temperatureUnit)
{
    return CCalibration::RawToValues(raw, count, values, temperatureUnit);
}

// Sets the plane kind from the detector, loads the coefficients and builds a table with one entry
// for each 10-bit count. Without a satellite or detector it returns true with an empty table.
bool CGVARCalibration::InitialiseFromSource(CRawDataSource* source)
{
    if (!CTabularCalibration::InitialiseFromSource(source))
        return false;
    // Cleared first, so no way out below leaves a table that belongs to another detector.
    m_table.clear();
    m_planeKind = m_detector == 0                      ? kPlaneVisible
                  : m_detector >= 3 && m_detector <= 5 ? kPlaneWaterVapour
                                                       : kPlaneInfrared;
    UnitKindFromPlaneKind();
    if (m_satellite < 1 || m_detector < 0)
        return true;
    m_coefficients = LookUp(m_satellite, m_detector);
    std::vector<double> table;
    try {
        table.resize(1024);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const Coefficients& c = m_coefficients;
    for (int i = 0; i < 1024; ++i) {
        double v;
        // Visible entries do not pass through Convert: they hold (i - B) / M for all 1024 counts,
        // the ends 0 and 1023 included, without the division by 10.24.
        if (m_detector == 0) {
            v = (i - c.B) / c.M;
        } else {
            v = Convert(i);
            // The marker becomes NaN in the table, so it cannot be taken for a temperature.
            if (v == kNoValue)
                v = std::numeric_limits<double>::quiet_NaN();
        }
        table[size_t(i)] = std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
    }
    SetTable(std::move(table));
    return true;
}

// GOES ABI --------------------------------------------------------------------

void CGOESABICalibration::Clear()
{
    // Zeroes the coefficients and the band but leaves m_calibrated alone; the callers deal with
    // that flag through the base class.
    m_kappa0 = m_unused1 = m_unused2 = m_fk1 = m_fk2 = m_bc1 = m_bc2 = m_scale = m_offset = 0;
    m_band = 0;
}

CSettings& CGOESABICalibration::CopyFrom(const CSettings& other)
{
    CCalibration::CopyFrom(other);
    if (auto* o = dynamic_cast<const CGOESABICalibration*>(&other); o && o != this) {
        m_kappa0 = o->m_kappa0;
        m_unused1 = o->m_unused1;
        m_unused2 = o->m_unused2;
        m_fk1 = o->m_fk1;
        m_fk2 = o->m_fk2;
        m_bc1 = o->m_bc1;
        m_bc2 = o->m_bc2;
        m_scale = o->m_scale;
        m_offset = o->m_offset;
        m_band = o->m_band;
    }
    return *this;
}

void CGOESABICalibration::SetDefaults()
{
    Reset(true);
    Clear();
}

// The two unused members keep their places in the stream: without them each later value would be
// read from the wrong position in stored archives.
void CGOESABICalibration::Serialize(plat::Archive& ar)
{
    CCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t{1} << m_kappa0 << m_unused1 << m_unused2 << m_fk1 << m_fk2 << m_bc1 << m_bc2 << m_scale
           << m_offset << m_band;
        return;
    }
    int32_t version = 0;
    ar >> version >> m_kappa0 >> m_unused1 >> m_unused2 >> m_fk1 >> m_fk2 >> m_bc1 >> m_bc2 >> m_scale >>
        m_offset >> m_band;
}

std::string CGOESABICalibration::GetPlaneKindName() const
{
    return plat::Format("Band %d", int(m_band));
}

// The base class result is not used; what counts is whether the object is marked calibrated
// afterwards. Clearing comes first, so values set up during the base call are kept.
bool CGOESABICalibration::InitialiseFromSource(CRawDataSource* source)
{
    Clear();
    CCalibration::InitialiseFromSource(source);
    return m_calibrated;
}

// Takes the coefficients of one band. Only bands 1 to 16 make the object calibrated; for another
// number the values are stored but the conversions refuse to run.
void CGOESABICalibration::SetCoefficients(int band, float kappa0, float fk1, float fk2, float bc1, float bc2,
                                          float scale, float offset)
{
    // The range test comes before the narrowing, which would otherwise turn band 257 into band 1.
    m_band = static_cast<uint8_t>(band >= 0 && band <= 255 ? band : 0);
    m_kappa0 = kappa0;
    m_fk1 = fk1;
    m_fk2 = fk2;
    m_bc1 = bc1;
    m_bc2 = bc2;
    m_scale = scale;
    m_offset = offset;
    m_calibrated = band >= 1 && band <= 16;
}

// The radiance is linear in the count: a scale of 0.5 and an offset of -20 turn count 100 into 30.
// The sum is formed in double, so the float coefficients lose no further precision.
bool CGOESABICalibration::RawToRadiance(int raw, double* radiance) const
{
    if (!m_calibrated || !radiance)
        return false;
    *radiance = double(m_scale) * raw + double(m_offset);
    return true;
}

// Gives a reflectance in percent for bands 1 to 6 and a temperature in the wanted unit for bands 7
// to 16. On false the caller's value is left untouched.
bool CGOESABICalibration::RawToValue(int raw, double* value, int temperatureUnit)
{
    if (!m_calibrated || !value)
        return false;
    double L = 0;
    if (!RawToRadiance(raw, &L))
        return false;
    // A kappa0 of 0.002 and a radiance of 250 give 0.002 * 250 * 100 = 50 percent. The temperature
    // unit has no effect here.
    if (m_band >= 1 && m_band <= 6) {
        *value = double(m_kappa0) * L * 100.0;
        return true;
    }
    if (m_band >= 7 && m_band <= 16) {
        // Written as a negation so that NaN is refused too. A radiance of 0 would divide by zero,
        // and a negative one can leave the logarithm without a result.
        if (!(L > 0))
            return false;
        // fk1 and fk2 already contain the Planck constants and the wave number of the band; bc1
        // and bc2 then correct for its width. The result is in kelvin.
        const double t = (double(m_fk2) / std::log(double(m_fk1) / L + 1.0) - double(m_bc1)) / double(m_bc2);
        if (!std::isfinite(t))
            return false;
        *value = temperatureUnit == kKelvin ? t : calib_detail::CelsiusTo(t - 273.15, temperatureUnit);
        return true;
    }
    return false;
}

// GOES imager temperatures without a calibration object ------------------------------------

double GOESImagerCountToTemperature(bool valid, int count, const TGOESDetectorRecord& record, int satellite)
{
    // A count marked as not valid is handed back as it is, not as a temperature, and before the
    // satellite is looked at.
    if (!valid)
        return count;
    if (satellite < 8 || satellite > 15)
        return -999;
    struct Set {
        double nu, alpha, beta;
    };
    // Rows 0 to 4 are GOES-8 to GOES-12, and row 5 serves GOES-13 to GOES-15. The columns are not
    // ordered alike: the first four rows have the wave number near 2560 in column 2, the last two
    // in column 0.
    static const Set kSets[6][4] = {
        {{935.0697, 0.99873, 0.37351},
         {835.4203, 0.99916, 0.22171},
         {2560.6792, 0.99911, 0.63568},
         {1482.3042, 0.99858, 0.60603}},
        {{934.4062, 0.99876, 0.36225},
         {833.6053, 0.99923, 0.20144},
         {2555.6399, 0.99917, 0.58637},
         {1481.5399, 0.99887, 0.48409}},
        {{936.237, 0.99905, 0.2779},
         {830.7422, 0.99919, 0.21145},
         {2553.9211, 0.99912, 0.62223},
         {1486.0392, 0.99857, 0.61437}},
        {{932.3574, 0.99869, 0.38284},
         {832.7332, 0.99923, 0.20258},
         {2561.4983, 0.99911, 0.62864},
         {1482.2567, 0.99861, 0.59339}},
        {{2564.8223, 0.99902, 0.69703},
         {1542.3776, 0.98872, 5.08315},
         {933.4076, 0.99872, 0.37554},
         {751.1144, 0.9996, 0.09537}},
        {{2563.9572, 0.99794, 1.4795},
         {1528.2016, 0.99112, 3.96963},
         {937.2178, 0.99877, 0.3635},
         {751.7308, 0.9996, 0.09502}},
    };
    // Stays all zero for a channel outside 0 to 6, and the test for alpha below then leads to
    // -999.
    Set set{0, 0, 0};
    const int row = satellite <= 12 ? satellite - 8 : 5;
    // Channels go in pairs: 0 and 1 use column 0, 2 and 3 column 1, 4 and 5 column 2, and 6 column
    // 3.
    if (record.channel >= 0 && record.channel <= 6)
        set = kSets[row][record.channel == 6 ? 3 : record.channel / 2];
    if (record.scale == 0)
        return -999;
    // The count runs downwards here, so with a positive scale a higher count means less radiance.
    // Count 424 with an offset of 0 and a scale of 6 gives 600 / 6 = 100.
    const double R = (1024.0 - count - record.offset) / record.scale;
    const double v = kPlanckC1 * set.nu * set.nu * set.nu / R + 1;
    // A radiance of 0 makes v infinite and is refused here. The test for v > 0 keeps the logarithm
    // defined, and alpha is a divisor in the next step.
    if (v > 0 && set.alpha != 0 && std::isfinite(v)) {
        // The band correction is linear and taken backwards, (Teff - beta) / alpha, unlike the
        // quadratic form used for GVAR above, so constants cannot be exchanged between the two
        // tables.
        const double t = (kPlanckC2 * set.nu / std::log(v) - set.beta) / set.alpha - 273.15;
        if (std::isfinite(t))
            return t;
    }
    return -999;
}
