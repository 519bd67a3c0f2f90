/*
 * Puts finished files into an archive folder and clears old entries out of it, with settings kept
 * in the registry or a binary archive. ArchiveFile brings the source under a temporary name into
 * the destination folder, gives it its final name without replacing anything, and stamps it with a
 * creation time, which Prune later reads to judge its age. CDatedArchive decides where files go
 * and how old they may get: the base class reaches its GetArchiveFolder and GetPruneTime through
 * virtual calls.
 */
#include "automation/ManagedArchive.h"

#include "automation/LayerSupport.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/TimeFormat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const auto ReadFlag = automation::ReadRegistryFlag;
const auto WriteFlag = automation::WriteRegistryFlag;

// Formats can come from stored settings: bound what one may expand to.
constexpr size_t kMaxFormattedLength = 1024;
constexpr int kMaxSameNameFiles = 10000;

// Keeps a lone "/": "/a/b//" becomes "/a/b" and "/" stays. Prune compares folders as text, so both
// sides must pass through here.
std::string WithoutSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

void ReadText(HKEY* key, const char* name, std::string& text)
{
    ReadRegistryString(key, name, &text, text);
}

bool WriteText(HKEY* key, const char* name, const std::string& text)
{
    return WriteRegistryString(key, name, &text) == 0;
}

// A stored block begins with its version number. Any number but 1 throws before the fields are
// read, since they carry no marks of their own.
void ReadVersion(plat::Archive& ar, const char* what)
{
    int32_t version = 0;
    ar >> version;
    if (version != 1)
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     std::string("unknown version of ") + what);
}

// Moves a file onto a path, replacing what is there; across file systems the
// bytes are copied and on disk before the source goes.
bool MoveReplacing(const std::string& from, const std::string& to, std::string& error)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV) {
        error = std::string("cannot move \"") + from + "\": " + std::strerror(errno);
        return false;
    }
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec || !plat::SyncFileToDisk(to, &error)) {
        if (ec)
            error = std::string("cannot copy \"") + from + "\": " + ec.message();
        return false;
    }
    // If the source cannot be removed, the copy is deleted again, so the file does not end up in
    // two places.
    if (::unlink(from.c_str()) != 0) {
        error = std::string("cannot remove \"") + from + "\" after copying it: " + std::strerror(errno);
        ::unlink(to.c_str());
        return false;
    }
    return true;
}


// The position in path where the extension of its file name starts (npos for none).
size_t ExtensionStart(const std::string& path)
{
    // A dot before the last slash belongs to a folder: "/a.b/log" has no extension, while
    // "/a/log.tar.gz" yields the position of ".gz".
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string::npos;
    return dot;
}

} // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, bool& exists)
{
    exists = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        exists = true;
        return false;
    }
    // EINVAL and ENOSYS can mean that the flag or the call is not supported. Other errors end here
    // with exists false, which stops ArchiveFile from trying further names.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: a hard link fails on an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) {
        exists = errno == EEXIST;
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

std::string FormatUTCTime(int64_t time, const std::string& format)
{
    const auto tm = plat::BreakDownUTC(time);
    if (!tm)
        return {};
    return plat::FormatTime(format, *tm, kMaxFormattedLength).value_or(std::string());
}

// --- CManagedArchive ---

CManagedArchive::CManagedArchive()
{
    m_seed = static_cast<unsigned>(std::time(nullptr));
    ResetManaged();
}

CManagedArchive::CManagedArchive(const CManagedArchive& other) : CSettings()
{
    m_seed = static_cast<unsigned>(std::time(nullptr));
    ResetManaged();
    CopyFrom(other);
}

CManagedArchive& CManagedArchive::operator=(const CManagedArchive& other)
{
    CopyFrom(other);
    return *this;
}

CSettings& CManagedArchive::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CManagedArchive*>(&other); o && o != this) {
        m_enabled = o->m_enabled;
        m_path = o->m_path;
        m_manage = o->m_manage;
        m_limit = o->m_limit;
        AppendTime = o->AppendTime;
        AppendedTimeFormat = o->AppendedTimeFormat;
        UseLocalTime = o->UseLocalTime;
        TimeZoneOffset = o->TimeZoneOffset;
    }
    return *this;
}

// Not virtual, so it resets the shared fields alone. CDatedArchive::SetDefaults runs it first,
// then raises the limit from 0 to 1.
void CManagedArchive::ResetManaged()
{
    Reset(true);
    m_enabled = false;
    m_path.clear();
    m_manage = true;
    m_limit = 0;
    AppendTime = false;
    AppendedTimeFormat = " [%H-%M]";
    UseLocalTime = false;
    TimeZoneOffset = 0;
}

void CManagedArchive::SetDefaults()
{
    ResetManaged();
}

// TimeZoneOffset is not among the registry values; Serialize does carry it.
bool CManagedArchive::ReadManagedValues(HKEY* key)
{
    ReadFlag(key, "Enabled", m_enabled);
    ReadText(key, "Path", m_path);
    ReadFlag(key, "Manage", m_manage);
    uint32_t limit = static_cast<uint32_t>(m_limit);
    ReadRegistryDword(key, "Limit", &limit, limit);
    m_limit = static_cast<int32_t>(limit);
    ReadFlag(key, "Append time", AppendTime);
    ReadText(key, "Appended time format", AppendedTimeFormat);
    ReadFlag(key, "Use local time", UseLocalTime);
    return true;
}

bool CManagedArchive::WriteManagedValues(HKEY* key)
{
    bool ok = WriteFlag(key, "Enabled", m_enabled);
    // The write stands to the left of && so that it runs even after an earlier failure; otherwise
    // one failed value would stop the rest.
    ok = WriteText(key, "Path", m_path) && ok;
    ok = WriteFlag(key, "Manage", m_manage) && ok;
    const uint32_t limit = static_cast<uint32_t>(m_limit);
    ok = WriteRegistryDword(key, "Limit", &limit) == 0 && ok;
    ok = WriteFlag(key, "Append time", AppendTime) && ok;
    ok = WriteText(key, "Appended time format", AppendedTimeFormat) && ok;
    ok = WriteFlag(key, "Use local time", UseLocalTime) && ok;
    return ok;
}

bool CManagedArchive::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Defaults are restored only once the key is open, so a key that cannot be opened leaves the
    // present settings untouched.
    if (reset)
        ResetManaged();
    const bool ok = ReadManagedValues(&key);
    CloseKey(key, openKey);
    return ok;
}

bool CManagedArchive::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    const bool ok = WriteManagedValues(&key);
    CloseKey(key, openKey);
    return ok;
}

void CManagedArchive::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        // The order of the writes is the format: the reading half below must take the same fields
        // in the same order.
        ar << int32_t(1);
        ar.WriteBool(m_enabled);
        ar << m_path;
        ar.WriteBool(m_manage);
        ar << m_limit;
        ar.WriteBool(AppendTime);
        ar << AppendedTimeFormat;
        ar.WriteBool(UseLocalTime);
        ar << TimeZoneOffset;
        return;
    }
    ReadVersion(ar, "a managed archive");
    m_enabled = ar.ReadBool();
    ar >> m_path;
    m_manage = ar.ReadBool();
    ar >> m_limit;
    AppendTime = ar.ReadBool();
    ar >> AppendedTimeFormat;
    UseLocalTime = ar.ReadBool();
    // Read into a local first, so that a value out of range throws without reaching
    // TimeZoneOffset.
    int64_t offset = 0;
    ar >> offset;
    // No zone lies more than a day from UTC; anything else is damage.
    if (offset < -86400 || offset > 86400)
        throw plat::ArchiveException(plat::ArchiveException::badSchema, "time-zone offset out of range");
    TimeZoneOffset = offset;
}

std::string CManagedArchive::GetArchiveFolder(const std::string&, int64_t) const
{
    return {};
}

// The base class does not use m_limit: with the present moment as cutoff, whatever was created
// before now is due for removal.
int64_t CManagedArchive::GetPruneTime() const
{
    return plat::NowUTC();
}

bool CManagedArchive::AppendTimeToName(std::string& path, int64_t time) const
{
    if (path.empty())
        return false;
    if (!AppendTime)
        return true;
    int64_t shown = time;
    // The sum is formatted as UTC, which prints local wall time: 23:30 with an offset of 3600
    // shows as 00:30. If the addition overflows, the unshifted time is used.
    if (UseLocalTime && __builtin_add_overflow(time, TimeZoneOffset, &shown))
        shown = time;
    const size_t dot = ExtensionStart(path);
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    // The suffix goes between stem and extension: "log.txt" with " [%H-%M]" at 14:05 becomes "log
    // [14-05].txt".
    if (dot != std::string::npos)
        path.erase(dot);
    path += FormatUTCTime(shown, AppendedTimeFormat);
    path += extension;
    return true;
}

bool CManagedArchive::ArchiveFile(const std::string& source, int64_t time, const std::string& name, bool copy,
                                  bool pruneFirst, std::string* result)
{
    m_error.clear();
    if (!m_enabled) {
        m_error = "the archive is disabled";
        return false;
    }
    // Pruning comes before the destination folder is made, so it cannot take that folder away
    // again. Its result is not checked: old entries that resist deletion do not stop the
    // archiving.
    if (m_manage && pruneFirst)
        Prune(m_path, GetPruneTime());

    std::string fileName = name;
    if (fileName.empty())
        GetFileName(source, fileName);
    if (fileName.empty()) {
        m_error = "no file name";
        return false;
    }

    const std::string sub = GetArchiveFolder(source, time);
    std::string folder = WithoutSlash(m_path);
    if (!sub.empty())
        folder += "/" + sub;
    const CTime created(time);
    std::string destFolder;
    if (!ComposePath(folder, "", &destFolder, true, &created)) {
        m_error = "cannot create the archive folder \"" + folder + "\"";
        return false;
    }

    // The prefix is the name's first character and two letters. r runs from 0 to 32767 and is
    // scaled to 0 to 25: 16384 gives 12.5, cut to 12, the letter M.
    std::string prefix(1, fileName[0]);
    for (int i = 0; i < 2; ++i) {
        const int r = rand_r(&m_seed) % 32768;
        prefix += static_cast<char>('A' + static_cast<int>(r / 32767.0 * 25));
    }
    // The temporary file lies in the destination folder, so the last step is a rename within one
    // folder, and a half-copied file does not appear under its final name.
    std::string temp;
    if (!MakeTempFileName(destFolder, prefix, temp)) {
        m_error = "cannot make a temporary file in \"" + destFolder + "\"";
        return false;
    }

    if (copy) {
        std::error_code ec;
        std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            m_error = "cannot copy \"" + source + "\": " + ec.message();
            ::unlink(temp.c_str());
            return false;
        }
    } else if (!MoveReplacing(source, temp, m_error)) {
        ::unlink(temp.c_str());
        return false;
    }

    std::string dest = destFolder + fileName;
    AppendTimeToName(dest, time);
    // A file archived earlier under the same name (same minute, same suffix) is kept.
    const size_t dot = ExtensionStart(dest);
    // Split after the time suffix is added, so the counter follows it: "log [14-05].txt" becomes
    // "log [14-05] (2).txt".
    const std::string stem = dot == std::string::npos ? dest : dest.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : dest.substr(dot);
    bool placed = false;
    // The first round tries the plain name, later ones add the counter. Only a taken name leads to
    // another try; other errors end the loop.
    for (int n = 1; n <= kMaxSameNameFiles && !placed; ++n) {
        const std::string candidate = n == 1 ? dest : stem + " (" + std::to_string(n) + ")" + extension;
        bool exists = false;
        placed = RenameNoReplace(temp, candidate, exists);
        if (placed)
            dest = candidate;
        else if (!exists)
            break;
    }
    if (!placed) {
        m_error = "cannot rename the archived file to \"" + dest + "\": " + std::strerror(errno);
        if (copy) {
            ::unlink(temp.c_str());
        } else {
            // Put the source back, so that nothing is left half archived.
            std::string undoError;
            // If the way back fails too, the message names the temporary file, as the content is
            // then found there.
            if (!MoveReplacing(temp, source, undoError))
                m_error += "; the file stays as \"" + temp + "\" (" + undoError + ")";
        }
        return false;
    }

    // Handed out before the creation time is set: if that step fails, the call returns false
    // although the file already stands at this path.
    if (result)
        *result = dest;
    if (!plat::SetCreationTime(dest, time)) {
        m_error = "cannot set the creation time of \"" + dest + "\"";
        return false;
    }
    return true;
}

// Works depth first and counts entries against deletions; the folder goes only when the two agree.
// Newer entries keep the folder in place without making the result false. The recursive call does
// not pass keepFiles on.
bool CManagedArchive::Prune(const std::string& folder, int64_t cutoff, bool* removed, bool keepFiles)
{
    if (removed)
        *removed = false;
    const std::string base = WithoutSlash(folder);
    plat::FileFinder finder;
    bool more = finder.FindFile(base + "/*.*");
    bool result = true;
    int entries = 0;
    int deleted = 0;
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        ++entries;
        const std::string path = finder.GetFilePath();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            result = false;
            continue;
        }
        if (keepFiles && !S_ISDIR(st.st_mode))
            continue;
        int64_t created = 0;
        if (!plat::GetCreationTime(path, created))
            created = st.st_mtime;
        // An entry created exactly at the cutoff stays. A folder that is new enough is passed over
        // whole, without a look at the age of what it holds.
        if (created >= cutoff)
            continue;
        // A link is removed as an entry, never followed into what it names.
        if (S_ISDIR(st.st_mode)) {
            // Success without subRemoved means that the sub-folder still holds newer entries: the
            // result stays true, but the folder above must stay as well.
            bool subRemoved = false;
            if (!Prune(path, cutoff, &subRemoved))
                result = false;
            else if (subRemoved)
                ++deleted;
        } else if (::unlink(path.c_str()) == 0) {
            ++deleted;
        } else {
            result = false;
        }
    }
    // Both counts at 0 also qualify, so a folder found empty is removed. Stripping both sides
    // makes "/a/" and "/a" the same root, which must survive.
    if (result && deleted == entries && base != WithoutSlash(m_path)) {
        if (::rmdir(base.c_str()) == 0) {
            if (removed)
                *removed = true;
        } else {
            result = false;
        }
    }
    return result;
}

bool CManagedArchive::PruneNow()
{
    if (!m_enabled || !m_manage)
        return true;
    return Prune(m_path, GetPruneTime());
}

// --- CDatedArchive ---

CDatedArchive::CDatedArchive()
{
    SetDefaults();
}

CDatedArchive::CDatedArchive(const CDatedArchive& other) : CManagedArchive()
{
    SetDefaults();
    CopyFrom(other);
}

CDatedArchive& CDatedArchive::operator=(const CDatedArchive& other)
{
    CopyFrom(other);
    return *this;
}

CSettings& CDatedArchive::CopyFrom(const CSettings& other)
{
    CManagedArchive::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CDatedArchive*>(&other); o && o != this) {
        ByDate = o->ByDate;
        ByTime = o->ByTime;
        m_dateFormat = o->m_dateFormat;
        m_timeFormat = o->m_timeFormat;
        LegacyMode = o->LegacyMode;
    }
    return *this;
}

void CDatedArchive::SetDefaults()
{
    ResetManaged();
    m_limit = 1;
    ByDate = true;
    ByTime = true;
    m_dateFormat = "%Y-%m-%d";
    m_timeFormat = "%H-%M";
    LegacyMode = false;
}

bool CDatedArchive::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    ReadManagedValues(&key);
    ReadFlag(&key, "By date", ByDate);
    ReadFlag(&key, "By time", ByTime);
    ReadText(&key, "Date format", m_dateFormat);
    ReadText(&key, "Time format", m_timeFormat);
    ReadFlag(&key, "Legacy mode", LegacyMode);
    CloseKey(key, openKey);
    return true;
}

bool CDatedArchive::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = WriteManagedValues(&key);
    ok = WriteFlag(&key, "By date", ByDate) && ok;
    ok = WriteFlag(&key, "By time", ByTime) && ok;
    ok = WriteText(&key, "Date format", m_dateFormat) && ok;
    ok = WriteText(&key, "Time format", m_timeFormat) && ok;
    ok = WriteFlag(&key, "Legacy mode", LegacyMode) && ok;
    CloseKey(key, openKey);
    return ok;
}

void CDatedArchive::Serialize(plat::Archive& ar)
{
    // The base block comes first, then this class's block with a version number of its own;
    // reading follows the same order.
    CManagedArchive::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(1);
        ar.WriteBool(ByDate);
        ar.WriteBool(ByTime);
        ar << m_dateFormat << m_timeFormat;
        ar.WriteBool(LegacyMode);
        return;
    }
    ReadVersion(ar, "a dated archive");
    ByDate = ar.ReadBool();
    ByTime = ar.ReadBool();
    ar >> m_dateFormat >> m_timeFormat;
    LegacyMode = ar.ReadBool();
}

std::string CDatedArchive::GetArchiveFolder(const std::string&, int64_t time) const
{
    if (LegacyMode) {
        // The limit picks how soon folder names repeat: up to 7 days a weekday such as "3
        // Wednesday", 8 to 31 days "Day 05", otherwise two levels such as "03 March/Day 05". This
        // mode ignores UseLocalTime and the offset.
        const char* scheme = "%m %B/Day %d";
        if (m_manage && m_limit >= 1 && m_limit <= 7)
            scheme = "%w %A";
        else if (m_manage && m_limit >= 8 && m_limit <= 31)
            scheme = "Day %d";
        return FormatUTCTime(time, scheme);
    }
    int64_t shown = time;
    if (UseLocalTime && __builtin_add_overflow(time, TimeZoneOffset, &shown))
        shown = time;
    std::string folder;
    if (ByDate)
        folder = FormatUTCTime(shown, m_dateFormat);
    if (ByTime) {
        // The slash is added only after a non-empty date part, as the result must not begin with
        // one. With neither part, files go straight into m_path.
        if (!folder.empty())
            folder += "/";
        folder += FormatUTCTime(shown, m_timeFormat);
    }
    return folder;
}

int64_t CDatedArchive::GetPruneTime() const
{
    // The limit counts days: 7 puts the cutoff 604800 seconds back. The cast comes first because
    // 30000 days make 2592000000 seconds, too many for a signed 32-bit product.
    return plat::NowUTC() - static_cast<int64_t>(m_limit) * 86400;
}
