#include "calibration/GeostationaryCalibration.h"

#include "calibration/CalibrationUtil.h"
#include "core/DateTime.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>

namespace {

std::mutex& MakersLock()
{
    static std::mutex lock;
    return lock;
}

std::map<int, CalibrationMaker>& Makers()
{
    static std::map<int, CalibrationMaker> makers;
    return makers;
}

std::atomic<SEVIRIPrologueReader> g_prologueReader{nullptr};

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

void RegisterCalibrationMaker(int typeId, CalibrationMaker maker)
{
    std::lock_guard<std::mutex> hold(MakersLock());
    Makers()[typeId] = maker;
}

std::unique_ptr<CCalibration> MakeRegisteredCalibration(int typeId)
{
    CalibrationMaker maker = nullptr;
    {
        std::lock_guard<std::mutex> hold(MakersLock());
        auto it = Makers().find(typeId);
        if (it != Makers().end())
            maker = it->second;
    }
    return maker ? maker() : nullptr;
}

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
    double nu, a, b;
};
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

void CSEVIRICalibration::Serialize(plat::Archive& ar)
{
    CLinearCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t{2} << m_channel;
        return;
    }
    int32_t version = 0;
    ar >> version;
    m_channel.clear();
    if (version >= 2)
        ar >> m_channel;
}

std::string CSEVIRICalibration::GetPlaneKindName() const
{
    return m_channel.empty() ? CLinearCalibration::GetPlaneKindName() : m_channel;
}

bool CSEVIRICalibration::InitialiseFromSource(CRawDataSource*)
{
    return false;
}

bool CSEVIRICalibration::CalibrateChannel(const std::string& channel, double slope, double offset,
                                          int dayOfYear, int msg)
{
    m_channel = channel;
    const int index = ChannelIndex(channel);
    if (index < 0 || !std::isfinite(slope) || !std::isfinite(offset))
        return false;
    Channel c = kChannels[index];
    if (msg >= 2 && msg <= 4 && index >= 3 && index <= 10) {
        const BandConstants& k = kLaterSEVIRIs[msg - 2][index - 3];
        c.nu = k.nu;
        c.a = k.a;
        c.b = k.b;
    }
    double irradiance = c.irradiance;
    if (dayOfYear > 0) {
        const double d = GetSunEarthDistanceFactor(dayOfYear);
        if (d != 0)
            irradiance /= d * d;
    }
    SetCoefficients(irradiance, c.nu, c.a, c.b, slope, offset);
    m_calibrated = true;
    return true;
}

bool CSEVIRICalibration::InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                                            const std::string& folder)
{
    if (!CCalibration::InitialiseFromFile(item, source, folder))
        return false;
    m_channel.clear();
    const SEVIRIPrologueReader reader = g_prologueReader;
    TSEVIRIPrologueCalibration info;
    if (folder.empty() || !reader || !reader(source, folder, &info))
        return true;
    m_channel = info.channel;
    if (info.satellite.size() < 3 || !EqualsNoCase(info.satellite.substr(0, 3), "MSG") ||
        !info.prologueLoaded)
        return true;
    const int index = ChannelIndex(info.channel);
    if (index < 0)
        return true;
    int day = 0;
    if (info.time > 0) {
        const time_t t = static_cast<time_t>(info.time);
        std::tm tm{};
        if (gmtime_r(&t, &tm))
            day = tm.tm_yday + 1;
    }
    CalibrateChannel(info.channel, info.slope[index], info.offset[index], day,
                     std::atoi(info.satellite.c_str() + 3));
    return true;
}

// GOES ABI --------------------------------------------------------------------

void CGOESABICalibration::Clear()
{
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

bool CGOESABICalibration::InitialiseFromSource(CRawDataSource* source)
{
    Clear();
    CCalibration::InitialiseFromSource(source);
    return m_calibrated;
}

void CGOESABICalibration::SetCoefficients(int band, float kappa0, float fk1, float fk2, float bc1, float bc2,
                                          float scale, float offset)
{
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

bool CGOESABICalibration::RawToRadiance(int raw, double* radiance) const
{
    if (!m_calibrated || !radiance)
        return false;
    *radiance = double(m_scale) * raw + double(m_offset);
    return true;
}

bool CGOESABICalibration::RawToValue(int raw, double* value, int temperatureUnit)
{
    if (!m_calibrated || !value)
        return false;
    double L = 0;
    if (!RawToRadiance(raw, &L))
        return false;
    if (m_band >= 1 && m_band <= 6) {
        *value = double(m_kappa0) * L * 100.0;
        return true;
    }
    if (m_band >= 7 && m_band <= 16) {
        if (!(L > 0))
            return false;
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
    if (!valid)
        return count;
    if (satellite < 8 || satellite > 15)
        return -999;
    struct Set {
        double nu, alpha, beta;
    };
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
    Set set{0, 0, 0};
    const int row = satellite <= 12 ? satellite - 8 : 5;
    if (record.channel >= 0 && record.channel <= 6)
        set = kSets[row][record.channel == 6 ? 3 : record.channel / 2];
    if (record.scale == 0)
        return -999;
    const double R = (1024.0 - count - record.offset) / record.scale;
    const double v = kPlanckC1 * set.nu * set.nu * set.nu / R + 1;
    if (v > 0 && set.alpha != 0 && std::isfinite(v)) {
        const double t = (kPlanckC2 * set.nu / std::log(v) - set.beta) / set.alpha - 273.15;
        if (std::isfinite(t))
            return t;
    }
    return -999;
}
