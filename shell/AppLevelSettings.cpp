/*
 * Adds a first-run flag, a user level and a key path to the layer settings, and lets
 * CLayerSettings copy, reset and read its own part.
 */
#include "shell/AppLevelSettings.h"

#include "core/Registry.h"
#include "platform/base/Registry.h"

#include <cstdint>

CAppSettings::CAppSettings()
{
    // The base has just been constructed, so only the fields of this class are set.
    Reset(false);
}

CAppSettings::CAppSettings(const CAppSettings& other) : CLayerSettings()
{
    CopyFrom(other);
}

CAppSettings& CAppSettings::operator=(const CAppSettings& other)
{
    CopyFrom(other);
    return *this;
}

CAppSettings::~CAppSettings() = default;

CSettings& CAppSettings::CopyFrom(const CSettings& other)
{
    CLayerSettings::CopyFrom(other);
    // Another kind of CSettings gives only its layer part and leaves these three fields alone;
    // copying from itself changes nothing here.
    if (const auto* o = dynamic_cast<const CAppSettings*>(&other); o && o != this) {
        m_firstRun = o->m_firstRun;
        m_userLevel = o->m_userLevel;
        m_keyPath = o->m_keyPath;
    }
    return *this;
}

void CAppSettings::Reset(bool includeBases)
{
    if (includeBases)
        CLayerSettings::SetDefaults();
    m_firstRun = true;
    m_userLevel = levelNormal;
    m_keyPath.clear();
}

bool CAppSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    bool ok = false;
    if (HKEY key = OpenKey(root, keyPath, openKey)) {
        if (reset)
            Reset(false);
        ok = CLayerSettings::ReadRegistry(root, keyPath, reset, key);
        if (ok) {
            // After a reset this default is 1; without one it is whatever the object held before
            // the read.
            uint32_t firstRun = m_firstRun ? 1 : 0;
            ReadRegistryDword(&key, "First run", &firstRun, firstRun);
            m_firstRun = firstRun != 0;
        }
        CloseKey(key, openKey);
    }
    m_keyPath = keyPath;
    return ok;
}

bool CAppSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    m_keyPath = keyPath;
    if (!key)
        return false;
    const uint32_t firstRun = m_firstRun ? 1 : 0;
    WriteRegistryDword(&key, "First run", &firstRun);
    CloseKey(key, openKey);
    return true;
}

std::string CAppSettings::GetUserLevelName(int level)
{
    switch (level) {
    case levelNormal:
        return "Normal";
    case levelAdvanced:
        return "Advanced";
    case levelEngineer:
        return "Engineer";
    default:
        return "Unknown";
    }
}
