/*
 * Gives settings objects their neutral base behaviour, access to registry keys and transactions,
 * and files written through an archive. Loading and saving both run the virtual Serialize, so a
 * derived class supplies the content while the base handles the file around it. The monitored
 * class adds a remembered path and modification time: a save or a successful reload updates both,
 * and the change tests compare them with the file on disk. Two helpers locate the running program
 * through /proc.
 */
#include "core/Settings.h"

#include "core/Path.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/TimeFormat.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whole seconds as stat reports them. On failure *time is left untouched, which ReloadIfChanged
// relies on for its starting value.
bool ModificationTime(const std::string& path, int64_t* time)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    *time = static_cast<int64_t>(st.st_mtime);
    return true;
}

} // namespace

CSettings& CSettings::CopyFrom(const CSettings&)
{
    return *this;
}

// The base has no values that could differ, so operator!= stays false until a derived class
// overrides this.
bool CSettings::IsEqual(const CSettings&) const
{
    return true;
}

void CSettings::SetDefaults() {}

bool CSettings::ReadRegistry(HKEY, const std::string&, bool, HKEY)
{
    return true;
}

bool CSettings::WriteRegistry(HKEY, const std::string&, HKEY)
{
    return true;
}

void CSettings::Serialize(plat::Archive&) {}

// Not virtual: a call through a CSettings reference runs this empty body, even for a monitored
// object.
void CSettings::Reset(bool) {}

// A key given as openKey wins, and root and keyPath are then ignored. Otherwise the key is created
// when missing, so even opening it for a read leaves it behind. Null means failure.
HKEY CSettings::OpenKey(HKEY root, const std::string& keyPath, HKEY openKey) const
{
    if (openKey)
        return openKey;
    if (!root || keyPath.empty())
        return nullptr;
    HKEY key = nullptr;
    if (OpenRegistryKey(root, keyPath, &key, nullptr, true) != plat::ERROR_SUCCESS)
        return nullptr;
    return key;
}

// Needs the same openKey that OpenKey got: it tells a key opened here from one that belongs to the
// caller and must stay open.
void CSettings::CloseKey(HKEY key, HKEY openKey) const
{
    if (key && !openKey)
        plat::RegCloseKey(key);
}

bool CSettings::WriteInTransaction(HKEY root, const std::string& keyPath, HKEY openKey,
                                   const std::function<bool(HKEY*)>& write)
{
    plat::RegistryTransaction transaction(openKey ? openKey : root);
    if (transaction.error() != plat::ERROR_SUCCESS)
        return false;
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    const bool ok = write(&key);
    CloseKey(key, openKey);
    // A false answer from write skips Commit altogether; the key opened here is already closed by
    // then.
    return ok && transaction.Commit() == plat::ERROR_SUCCESS;
}

// Exceptions from Serialize (a short or foreign file) reach the caller; the
// archive and the file close on the way out.
bool CSettings::LoadFromFile(const std::string& path)
{
    if (path.empty())
        return false;
    plat::File file;
    if (!file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
        return false;
    plat::Archive ar(file, plat::Archive::load, 4096);
    Serialize(ar);
    // The archive works on the file, so it is closed while the file is still open.
    ar.Close();
    file.Close();
    return true;
}

bool CSettings::SaveToFile(const std::string& path)
{
    if (path.empty())
        return false;
    // A file that another program holds open refuses the save and stays intact.
    return plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

std::string CSettings::GetDefaultFolder() const
{
    std::string current;
    if (!GetCurrentFolder(current))
        return std::string();
    std::string root;
    GetPathRoot(current, root, false);
    std::string folder;
    ComposePath(root, "Brellin", &folder, false);
    return folder;
}

CMonitoredSettings::CMonitoredSettings()
{
    Reset(false);
}

// During construction CopyFrom resolves to this class, so a derived copy constructor must copy its
// own fields itself.
CMonitoredSettings::CMonitoredSettings(const CMonitoredSettings& other) : CSettings()
{
    Reset(false);
    CopyFrom(other);
}

CSettings& CMonitoredSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // A plain CSettings source has no file to hand over; path and time then stay as they were.
    if (const auto* o = dynamic_cast<const CMonitoredSettings*>(&other)) {
        m_filePath = o->m_filePath;
        m_fileTime = o->m_fileTime;
    }
    return *this;
}

// With the path cleared, HasFileChanged answers true for every non-empty path, whatever the time.
void CMonitoredSettings::Reset(bool includeBases)
{
    if (includeBases)
        CSettings::Reset(true);
    m_filePath.clear();
    m_fileTime = plat::NowUTC();
}

bool CMonitoredSettings::SaveToFile(const std::string& path)
{
    if (!CSettings::SaveToFile(path))
        return false;
    m_filePath = path;
    // Our own write must not be taken for a change later.
    if (!ModificationTime(path, &m_fileTime))
        m_fileTime = plat::NowUTC();
    return true;
}

// Any other time counts as a change, also an older one from a restored copy. A missing file under
// the remembered path does not.
bool CMonitoredSettings::HasFileChanged(const std::string& path) const
{
    if (path != m_filePath)
        return true;
    int64_t time = 0;
    return ModificationTime(path, &time) && time != m_fileTime;
}

bool CMonitoredSettings::ReloadIfChanged(const std::string& path, bool onlyIfChanged, bool* changed)
{
    // Taken before loading, so that a write during the load which moves the file's time is noticed
    // by the next call.
    int64_t newTime = m_fileTime;
    bool isChanged;
    if (ModificationTime(path, &newTime))
        isChanged = path != m_filePath || newTime != m_fileTime;
    else
        isChanged = path != m_filePath;
    if (changed)
        *changed = isChanged;
    if (!isChanged && onlyIfChanged)
        return true;
    if (!CSettings::LoadFromFile(path))
        return false;
    // Reached only after a complete load; a failed one keeps the old path and time, so the same
    // change is found again.
    m_filePath = path;
    m_fileTime = newTime;
    return true;
}

std::string GetProgramPath()
{
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the text is built from the returned count; -1 gives an
    // empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string GetProgramFolder()
{
    const std::string path = GetProgramPath();
    if (path.empty())
        return std::string();
    std::string folder;
    GetFolderPart(path, folder);
    return folder;
}
