#pragma once
// One source of orbital prediction data (a two-line element file, say) that
// can be fetched from a server: whether it is fetched, from where, the name it
// is kept under, and whether the last fetch succeeded.
#include "core/Settings.h"

#include <string>

namespace plat {
class InternetSession;
}

class CPredDataFile : public CSettings {
public:
    CPredDataFile();
    CPredDataFile(bool enabled, const std::string& url, const std::string& fileName);
    CPredDataFile(const CPredDataFile& other);
    ~CPredDataFile() override = default;
    CPredDataFile& operator=(const CPredDataFile& other)
    {
        Assign(other);
        return *this;
    }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    void Reset(bool withSettings);
    void Assign(const CPredDataFile& other);

    // Fetches the URL into the file name in folder. The file is replaced only by a whole, successful
    // transfer; error, when given, says why one failed.
    bool Download(plat::InternetSession* session, const std::string& folder, std::string* error = nullptr);
    // A name that stays inside the folder it is put in.
    static bool IsPlainFileName(const std::string& name);

    bool m_enabled = false;
    std::string m_url;
    std::string m_fileName;
    bool m_downloaded = false;
};
