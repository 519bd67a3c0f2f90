#pragma once
// Archive folders into which finished files are moved or copied, each into a
// sub-folder chosen from a time, with an optional time suffix on the name and
// pruning of entries older than an age limit.
#include "core/Settings.h"

#include <cstdint>
#include <string>

// Renames without ever replacing a file of the target name (a hard link
// where the file system lacks the no-replace rename); exists tells that the
// name was taken.
bool RenameNoReplace(const std::string& from, const std::string& to, bool& exists);

class CManagedArchive : public CSettings {
public:
    CManagedArchive();
    CManagedArchive(const CManagedArchive& other);
    CManagedArchive& operator=(const CManagedArchive& other);
    ~CManagedArchive() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;

    // Moves (or with copy duplicates) source into its sub-folder for time. The
    // name defaults to the source's file name. A file of the same final name
    // already there is kept: the new one gets " (2)", " (3)"... before its
    // extension. On failure the source stays where it was.
    virtual bool ArchiveFile(const std::string& source, int64_t time, const std::string& name, bool copy,
                             bool pruneFirst, std::string* result = nullptr);
    // Sub-folder relative to Path, without leading or trailing '/'.
    virtual std::string GetArchiveFolder(const std::string& source, int64_t time) const;
    virtual int64_t GetPruneTime() const;

    // Deletes entries of folder created before cutoff, and the folder itself
    // when it ends empty (never Path). False when anything old stayed. With
    // keepFiles the folder's own files stay and only its sub-folders are pruned.
    bool Prune(const std::string& folder, int64_t cutoff, bool* removed = nullptr, bool keepFiles = false);
    bool PruneNow();
    bool AppendTimeToName(std::string& path, int64_t time) const;

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    void SetTimeZoneOffset(int64_t seconds) { TimeZoneOffset = seconds; }

    // Why the last ArchiveFile failed.
    const std::string& GetLastError() const { return m_error; }

    bool m_enabled = false;
    std::string m_path;
    bool m_manage = true;
    int32_t m_limit = 0;
    bool AppendTime = false;
    std::string AppendedTimeFormat;
    bool UseLocalTime = false;
    int64_t TimeZoneOffset = 0;

protected:
    void ResetManaged();
    bool ReadManagedValues(HKEY* key);
    bool WriteManagedValues(HKEY* key);

private:
    std::string m_error;
    unsigned m_seed = 0;
};

class CDatedArchive : public CManagedArchive {
public:
    CDatedArchive();
    CDatedArchive(const CDatedArchive& other);
    CDatedArchive& operator=(const CDatedArchive& other);
    ~CDatedArchive() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;

    std::string GetArchiveFolder(const std::string& source, int64_t time) const override;
    int64_t GetPruneTime() const override;

    bool ByDate = true;
    bool ByTime = true;
    std::string m_dateFormat;
    std::string m_timeFormat;
    bool LegacyMode = false;
};

// The time formatted as UTC with the C library's strftime rules; empty when
// the time or the format cannot be formatted.
std::string FormatUTCTime(int64_t time, const std::string& format);
