#pragma once
// A settings record of application level: whether the program starts for the
// first time, and the user's level of experience. Only "First run" is kept in
// the registry, under the key the owner names.
#include "automation/Layer.h"

#include <string>

class CAppSettings : public CLayerSettings {
public:
    enum : int { levelNormal = 0, levelAdvanced = 1, levelEngineer = 2 };

    CAppSettings();
    CAppSettings(const CAppSettings& other);
    CAppSettings& operator=(const CAppSettings& other);
    ~CAppSettings() override;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    // Reads "First run" with the value held as its default (written back
    // when missing) once the layer settings were read; the key path is kept
    // whatever happens. False when the layer settings could not be read.
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    // Writes "First run"; false when the key cannot be opened.
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    void Reset(bool includeBases = true);

    // "Normal", "Advanced", "Engineer", or "Unknown" for any other level.
    static std::string GetUserLevelName(int level);
    std::string GetUserLevelName() const { return GetUserLevelName(m_userLevel); }
    // The key path of the last registry read or write.
    const std::string& GetKeyPath() const { return m_keyPath; }

    bool m_firstRun = true;
    int m_userLevel = levelNormal;

private:
    std::string m_keyPath;
};
