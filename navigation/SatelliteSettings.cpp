#include "navigation/SatelliteSettings.h"

#include "calibration/BaseAVHRRCalibration.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

void ReadNumber(HKEY* key, const char* name, int& member)
{
    uint32_t v = 0;
    ReadRegistryDword(key, name, &v, static_cast<uint32_t>(member));
    member = static_cast<int>(v);
}

void ReadFlag(HKEY* key, const char* name, bool& member)
{
    uint32_t v = 0;
    ReadRegistryDword(key, name, &v, member ? 1 : 0);
    member = v != 0;
}

void ReadDecimal(HKEY* key, const char* name, const char* format, double& member)
{
    std::string text;
    if (ReadRegistryString(key, name, &text, plat::FormatRuntime(format, member)) == 0)
        member = std::atof(text.c_str());
}

void ReadText(HKEY* key, const char* name, std::string& member)
{
    std::string text;
    ReadRegistryString(key, name, &text, member);
    member = text;
}

void WriteNumber(HKEY* key, const char* name, int value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    WriteRegistryDword(key, name, &v);
}

void WriteDecimal(HKEY* key, const char* name, const char* format, double value)
{
    const std::string text = plat::FormatRuntime(format, value);
    WriteRegistryString(key, name, &text);
}

void WriteText(HKEY* key, const char* name, const std::string& value)
{
    WriteRegistryString(key, name, &value);
}

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// ---------------------------------------------------------------------------
// CSatelliteSettings

CSatelliteSettings::CSatelliteSettings()
{
    Reset(false);
}

CSatelliteSettings::CSatelliteSettings(const CSatelliteSettings& other) : CSettings()
{
    CopyFrom(other);
}

void CSatelliteSettings::Reset(bool includeBases)
{
    if (includeBases)
        CSettings::Reset(true);
    m_name.clear();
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
    m_passDirection = 0;
    m_elementsRead = false;
    m_tbusRead = false;
}

CSettings& CSatelliteSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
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
    const bool channelled = m_calibrationType >= 17 && m_calibrationType <= 23 && m_calibrationType != 21;
    for (int n = 0; n < planes; ++n) {
        auto calibration = CreateCalibration(m_calibrationType);
        if (calibration && channelled)
            if (auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(calibration.get()))
                avhrr->SetChannelIndex(n);
        m_calibrations.SetAt(n, std::move(calibration));
    }
    return true;
}

double CSatelliteSettings::GetFrequency() const
{
    if (!m_useFrequencyPreset)
        return m_frequency;
    static const double kPresets[4] = {1691.0, 1698.0, 1702.5, 1707.0};
    return m_frequencyPreset >= 0 && m_frequencyPreset < 4 ? kPresets[m_frequencyPreset] : 0.0;
}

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

bool CSatelliteSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        Reset(false);
    if (!CSettings::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    ReadText(&key, "Name", m_name);
    ReadNumber(&key, "Data type", m_dataType);
    ReadNumber(&key, "Calibration type", m_calibrationType);
    SetDefaultCalibrations();
    const bool calibrationsRead =
        m_calibrations.ReadRegistry(root, keyPath + "\\Calibrations", true, nullptr);
    ReadFlag(&key, "Use frequency preset", m_useFrequencyPreset);
    ReadNumber(&key, "Frequency preset", m_frequencyPreset);
    ReadDecimal(&key, "Frequency", "%.4f", m_frequency);
    ReadNumber(&key, "Polarisation", m_polarisation);
    ReadDecimal(&key, "Swathe", "%.4f", m_swathe);
    ReadNumber(&key, "Scan rate", m_scanRate);
    ReadText(&key, "Pred data file", m_elementFileName);
    ReadText(&key, "Pred data name", m_elementSetName);
    ReadDecimal(&key, "Pred data epoch", "%.8f", m_epoch);
    ReadDecimal(&key, "Pred data RAAN", "%.8f", m_raan);
    ReadDecimal(&key, "Pred data AoP", "%.8f", m_argumentOfPerigee);
    ReadDecimal(&key, "Pred data eccen", "%.8f", m_eccentricity);
    ReadDecimal(&key, "Pred data incl", "%.8f", m_inclination);
    ReadDecimal(&key, "Pred data drag", "%.8f", m_drag);
    ReadDecimal(&key, "Pred data MA", "%.8f", m_meanAnomaly);
    ReadDecimal(&key, "Pred data MM", "%.8f", m_meanMotion);
    ReadDecimal(&key, "Pred data MMTD1", "%.8f", m_meanMotionDot);
    ReadDecimal(&key, "Pred data MMTD2", "%.8f", m_meanMotionDotDot);
    ReadText(&key, "Pred data line 1", m_elementLine1);
    ReadText(&key, "Pred data line 2", m_elementLine2);
    ReadText(&key, "TBUS file", m_tbusFileName);
    ReadText(&key, "TBUS name", m_tbusName);
    ReadText(&key, "TBUS data", m_tbusData);
    uint32_t mode = 0;
    ReadRegistryDword(&key, "Mode", &mode, 0);
    m_mode = static_cast<int>(mode);
    ReadFlag(&key, "Attitude bias valid", m_attitudeBiasValid);
    ReadDecimal(&key, "Attitude bias pitch", "%.8f", m_pitchBias);
    ReadDecimal(&key, "Attitude bias roll", "%.8f", m_rollBias);
    ReadDecimal(&key, "Attitude bias yaw", "%.8f", m_yawBias);
    ReadFlag(&key, "Yaw steering valid", m_yawSteeringValid);
    ReadDecimal(&key, "Yaw steering pitch cx", "%.8f", m_yawSteeringCx);
    ReadDecimal(&key, "Yaw steering roll cy", "%.8f", m_yawSteeringCy);
    ReadDecimal(&key, "Yaw steering yaw cz", "%.8f", m_yawSteeringCz);
    CloseKey(key, openKey);
    return calibrationsRead;
}

bool CSatelliteSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (!CSettings::WriteRegistry(root, keyPath, key)) {
        CloseKey(key, openKey);
        return false;
    }
    WriteText(&key, "Name", m_name);
    WriteNumber(&key, "Data type", m_dataType);
    WriteNumber(&key, "Calibration type", m_calibrationType);
    const bool calibrationsWritten = m_calibrations.WriteRegistry(root, keyPath + "\\Calibrations", nullptr);
    WriteNumber(&key, "Use frequency preset", m_useFrequencyPreset ? 1 : 0);
    WriteNumber(&key, "Frequency preset", m_frequencyPreset);
    WriteDecimal(&key, "Frequency", "%.4f", m_frequency);
    WriteNumber(&key, "Polarisation", m_polarisation);
    WriteDecimal(&key, "Swathe", "%.4f", m_swathe);
    WriteNumber(&key, "Scan rate", m_scanRate);
    WriteText(&key, "Pred data file", m_elementFileName);
    WriteText(&key, "Pred data name", m_elementSetName);
    WriteDecimal(&key, "Pred data epoch", "%.8f", m_epoch);
    WriteDecimal(&key, "Pred data RAAN", "%.8f", m_raan);
    WriteDecimal(&key, "Pred data AoP", "%.8f", m_argumentOfPerigee);
    WriteDecimal(&key, "Pred data eccen", "%.8f", m_eccentricity);
    WriteDecimal(&key, "Pred data incl", "%.8f", m_inclination);
    WriteDecimal(&key, "Pred data drag", "%.8f", m_drag);
    WriteDecimal(&key, "Pred data MA", "%.8f", m_meanAnomaly);
    WriteDecimal(&key, "Pred data MM", "%.8f", m_meanMotion);
    WriteDecimal(&key, "Pred data MMTD1", "%.8f", m_meanMotionDot);
    WriteDecimal(&key, "Pred data MMTD2", "%.8f", m_meanMotionDotDot);
    WriteText(&key, "Pred data line 1", m_elementLine1);
    WriteText(&key, "Pred data line 2", m_elementLine2);
    WriteText(&key, "TBUS file", m_tbusFileName);
    WriteText(&key, "TBUS name", m_tbusName);
    WriteText(&key, "TBUS data", m_tbusData);
    WriteNumber(&key, "Mode", m_mode);
    WriteNumber(&key, "Attitude bias valid", m_attitudeBiasValid ? 1 : 0);
    WriteDecimal(&key, "Attitude bias pitch", "%.8f", m_pitchBias);
    WriteDecimal(&key, "Attitude bias roll", "%.8f", m_rollBias);
    WriteDecimal(&key, "Attitude bias yaw", "%.8f", m_yawBias);
    WriteNumber(&key, "Yaw steering valid", m_yawSteeringValid ? 1 : 0);
    WriteDecimal(&key, "Yaw steering pitch cx", "%.8f", m_yawSteeringCx);
    WriteDecimal(&key, "Yaw steering roll cy", "%.8f", m_yawSteeringCy);
    WriteDecimal(&key, "Yaw steering yaw cz", "%.8f", m_yawSteeringCz);
    CloseKey(key, openKey);
    return calibrationsWritten;
}

void CSatelliteSettings::Serialize(plat::Archive& ar)
{
    CSettings::Serialize(ar);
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
    int version = 5;
    i32(version);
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
    for (double* v : {&m_epoch, &m_raan, &m_argumentOfPerigee, &m_eccentricity, &m_inclination, &m_drag,
                      &m_meanAnomaly, &m_meanMotion, &m_meanMotionDot, &m_meanMotionDotDot})
        f64(*v);
    m_mode = ar.IsLoading() ? 0 : m_mode;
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
    }
    return *this;
}

bool CSatelliteSettingsArray::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        Reset(false);
    uint32_t next = 0;
    ReadRegistryDword(&key, "Next ID", &next, 0);
    m_nextId = static_cast<int>(next);
    m_satellites.clear();
    std::string name;
    for (uint32_t index = 0; EnumRegistryKey(key, index, &name) == 0; ++index) {
        CSatelliteSettings satellite;
        if (!satellite.ReadRegistry(root, keyPath + "\\" + name, true, nullptr))
            continue;
        const int id = std::atoi(name.c_str());
        m_satellites[id] = satellite;
        m_nextId = std::max(m_nextId, id + 1);
    }
    CloseKey(key, openKey);
    return true;
}

bool CSatelliteSettingsArray::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    const uint32_t next = static_cast<uint32_t>(m_nextId);
    WriteRegistryDword(&key, "Next ID", &next);
    std::string name;
    for (int guard = 0; guard < 100000 && EnumRegistryKey(key, 0, &name) == 0; ++guard)
        if (DeleteRegistryKeyTree(&key, name) != 0)
            break;
    bool ok = true;
    for (auto& [id, satellite] : m_satellites)
        if (!satellite.WriteRegistry(root, keyPath + plat::Format("\\%d", id), nullptr))
            ok = false;
    CloseKey(key, openKey);
    return ok;
}

bool CSatelliteSettingsArray::FindByName(const std::string& name, CSatelliteSettings* out) const
{
    if (!out)
        return false;
    const std::string wanted = Trim(name);
    for (const auto& [id, satellite] : m_satellites) {
        if (EqualNoCase(Trim(satellite.GetName()), wanted)) {
            *out = satellite;
            return true;
        }
    }
    return false;
}

std::string CSatelliteSettingsArray::GetFailedUpdateNames(int* count) const
{
    std::string names;
    int n = 0;
    for (const auto& [id, satellite] : m_satellites) {
        if (satellite.GetElementsRead() && satellite.GetTBUSRead())
            continue;
        names += (n++ ? ", " : "") + plat::Format("\"%s\"", satellite.GetName().c_str());
    }
    if (count)
        *count = n;
    return names;
}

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
    m_updateTime = other->m_updateTime;
    return ok;
}

bool CSatelliteSettingsArray::IsNewerThan(const CSatelliteSettingsArray* other) const
{
    return other && m_updateTime > other->m_updateTime;
}
