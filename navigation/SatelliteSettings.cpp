#include "navigation/SatelliteSettings.h"

#include "calibration/BaseAVHRRCalibration.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <strings.h>
#include <variant>
#include <vector>

namespace {

// One registry value of a satellite: a text, a number, a flag, or a decimal
// stored as text in its format.
struct TRegistryValue {
    const char* name;
    std::variant<std::string*, int*, bool*, double*> member;
    const char* format = nullptr;
};

// The values in their stored order. The calibrations follow the first
// kValuesBeforeCalibrations of them.
constexpr size_t kValuesBeforeCalibrations = 3;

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
        ReadRegistryString(key, v.name, &read, **text);
        **text = read;
    } else if (auto* number = std::get_if<int*>(&v.member)) {
        uint32_t read = 0;
        ReadRegistryDword(key, v.name, &read, static_cast<uint32_t>(**number));
        **number = static_cast<int>(read);
    } else if (auto* flag = std::get_if<bool*>(&v.member)) {
        uint32_t read = 0;
        ReadRegistryDword(key, v.name, &read, **flag ? 1 : 0);
        **flag = read != 0;
    } else if (auto* decimal = std::get_if<double*>(&v.member)) {
        std::string read;
        if (ReadRegistryString(key, v.name, &read, plat::FormatRuntime(v.format, **decimal)) == 0)
            **decimal = std::atof(read.c_str());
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
        const std::string value = plat::FormatRuntime(v.format, **decimal);
        WriteRegistryString(key, v.name, &value);
    }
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
    // Mode reads as 0 when its value is missing, whatever the reset left.
    m_mode = 0;
    const std::vector<TRegistryValue> values = RegistryValues(*this);
    bool calibrationsRead = false;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i == kValuesBeforeCalibrations) {
            SetDefaultCalibrations();
            calibrationsRead = m_calibrations.ReadRegistry(root, keyPath + "\\Calibrations", true, nullptr);
        }
        ReadValue(&key, values[i]);
    }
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
    const std::vector<TRegistryValue> values = RegistryValues(*this);
    bool calibrationsWritten = false;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i == kValuesBeforeCalibrations)
            calibrationsWritten = m_calibrations.WriteRegistry(root, keyPath + "\\Calibrations", nullptr);
        WriteValue(&key, values[i]);
    }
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
        if (strcasecmp(Trim(satellite.GetName()).c_str(), wanted.c_str()) == 0) {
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
