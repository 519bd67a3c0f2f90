#pragma once
// Root of every settings object: defaults, copy, registry values under a key,
// and a file of its own written through the archive.
#include "platform/base/Registry.h"

#include <cstdint>
#include <functional>
#include <string>

namespace plat {
class Archive;
}

using plat::HKEY;

class CSettings {
public:
    CSettings() = default;
    CSettings(const CSettings&) = default;
    virtual ~CSettings() = default;

    virtual CSettings& CopyFrom(const CSettings& other);
    virtual bool IsEqual(const CSettings& other) const;
    virtual void SetDefaults();
    virtual bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                              HKEY openKey = nullptr);
    virtual bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr);
    virtual void Serialize(plat::Archive& ar);
    virtual bool LoadFromFile(const std::string& path);
    virtual bool SaveToFile(const std::string& path);
    virtual std::string GetDefaultFolder() const;

    bool operator!=(const CSettings& other) const { return !IsEqual(other); }
    CSettings& operator=(const CSettings& other) { return CopyFrom(other); }

    void Reset(bool includeBases = true);

protected:
    HKEY OpenKey(HKEY root, const std::string& keyPath, HKEY openKey) const;
    void CloseKey(HKEY key, HKEY openKey) const;
    // Opens the key and runs write in one registry transaction, committed only
    // when write answers true: for values replaced by deleting the old ones
    // first, which a failure or crash in between must not lose.
    bool WriteInTransaction(HKEY root, const std::string& keyPath, HKEY openKey,
                            const std::function<bool(HKEY*)>& write);
};

// A settings object that remembers the file it came from and its time, so that
// an owner can reload it when another program changed the file.
class CMonitoredSettings : public CSettings {
public:
    CMonitoredSettings();
    CMonitoredSettings(const CMonitoredSettings& other);
    ~CMonitoredSettings() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool SaveToFile(const std::string& path) override;
    virtual bool ReloadIfChanged(const std::string& path, bool onlyIfChanged, bool* changed);
    virtual bool HasFileChanged(const std::string& path) const;

    CMonitoredSettings& operator=(const CMonitoredSettings& other)
    {
        CopyFrom(other);
        return *this;
    }

    void Reset(bool includeBases = true);

    const std::string& GetFilePath() const { return m_filePath; }
    int64_t GetFileTime() const { return m_fileTime; }

protected:
    std::string m_filePath;
    int64_t m_fileTime = 0;
};

// The running program's own file, and its folder.
std::string GetProgramPath();
std::string GetProgramFolder();
