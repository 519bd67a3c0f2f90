/*
 * Builds absolute folder paths, creates, copies and empties folder trees, and takes path texts
 * apart. ComposePath is the centre: the tree functions call it to normalise a folder, to make it
 * when asked, and to get the trailing '/' they append names to. CreateNestedFolder does the
 * creation and expects the opposite, a folder without that slash. The functions that split paths
 * work on the text alone and never touch the disk, except GetPathRoot, which goes through
 * ComposePath.
 */
#include "core/Path.h"

#include "core/DateTime.h"
#include "platform/base/FileSystem.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty folder becomes "/", the root, so a caller that means the current directory has to
// replace the empty text first.
std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// Resolves relative parts against the current directory and removes "." and
// ".." by the text alone, as the system's own full-path function does.
std::string AbsoluteFolder(const std::string& folder)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(folder), ec);
    if (ec)
        return folder;
    // Normalising turns "/a/b/../c/" into "/a/c/".
    return WithSlash(absolute.lexically_normal().string());
}

// lstat describes the link itself, where stat would follow it and describe the target.
bool IsSymbolicLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool CopyOneFile(const std::string& from, const std::string& to)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    // A copy keeps the original's modification time, as the system's copy does.
    struct stat st {};
    // Setting the times is best effort: a failure here still counts as a copied file.
    if (::stat(from.c_str(), &st) == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    }
    return true;
}

} // namespace

// Keeps two forms of the folder, as given and absolute, and picks one at the end by whether the
// folder exists. With /home/u as current directory, "img" and "a.png" give "/home/u/img/a.png"
// when the folder is there and "img/a.png" when it is not.
bool ComposePath(const std::string& folder, const std::string& fileName, std::string* path, bool create,
                 const CTime* creationTime)
{
    std::string given = folder;
    if (given.empty()) {
        given = plat::GetCurrentFolder();
        if (given.empty())
            given = ".";
    }
    given = WithSlash(given);

    std::string absolute = AbsoluteFolder(given);
    bool exists = plat::FolderExists(absolute);
    if (!exists && create) {
        std::string target = absolute;
        // CreateNestedFolder finds the parent by the last slash, so a trailing one would make it
        // take the folder for its own parent. The root keeps its only character.
        if (target.size() > 1)
            target.pop_back();
        if (CreateNestedFolder(target, creationTime))
            exists = plat::FolderExists(absolute);
    }
    if (path)
        *path = (exists ? absolute : given) + fileName;
    return exists;
}

// Tries the folder itself first and climbs only on failure. For "/a/b/c" with only "/a" present,
// the first mkdir fails, the call for "/a/b" succeeds, and the second mkdir makes "c". A folder
// that already exists fails both attempts, hence the false.
bool CreateNestedFolder(const std::string& folder, const CTime* creationTime)
{
    if (::mkdir(folder.c_str(), 0777) != 0) {
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos)
            return false;
        const std::string parent = folder.substr(0, slash);
        // The added slash turns the empty parent of "/a" into "/", which ends the climb at the
        // root. The result of the inner call is ignored because the next mkdir shows whether the
        // parent is there.
        if (!plat::FolderExists(parent + "/"))
            CreateNestedFolder(parent, creationTime);
        if (::mkdir(folder.c_str(), 0777) != 0)
            return false;
    }
    // A creation time that cannot be recorded leaves the folder made all the same.
    if (creationTime)
        plat::SetCreationTime(folder, creationTime->GetTime());
    return true;
}

// Goes depth first and stops at the first entry that fails, leaving what was copied so far in
// place.
bool CopyFolderTree(const std::string& source, const std::string& destination)
{
    std::string from;
    ComposePath(source, std::string(), &from, false);
    plat::FileFinder finder;
    bool more = finder.FindFile(from + "*.*");
    // Returns before the destination is created, so a source without matches leaves no folder
    // behind.
    if (!more)
        return true;
    std::string to;
    ComposePath(destination, std::string(), &to, true);
    while (more) {
        // The finder advances before the entry is used, so the last entry is still handled after
        // more has turned false.
        more = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        const std::string entry = finder.GetFilePath();
        if (entry.empty())
            return false;
        if (finder.IsDirectory()) {
            std::string subFolder, target;
            ComposePath(entry, std::string(), &subFolder, false);
            // This makes sure only of the folder to; the sub-folder named by target is created by
            // the recursive call once it finds entries.
            ComposePath(to, finder.GetFileName(), &target, true);
            if (!CopyFolderTree(subFolder, target))
                return false;
        } else if (!CopyOneFile(entry, to + finder.GetFileName())) {
            return false;
        }
    }
    return true;
}

bool DeleteFolderContents(const std::string& folder)
{
    std::string pattern;
    // Since the folder is created when missing, a missing folder ends up present and empty, and
    // the answer is true.
    if (!ComposePath(folder, "*.*", &pattern, true))
        return false;
    plat::FileFinder finder;
    bool more = finder.FindFile(pattern);
    bool result = true;
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        const std::string entry = finder.GetFilePath();
        if (entry.empty())
            return false;
        // A link to a folder takes the unlink branch, which removes the link and leaves the
        // target's contents alone. Real folders are emptied first because rmdir accepts only empty
        // ones.
        if (finder.IsDirectory() && !IsSymbolicLink(entry)) {
            if (DeleteFolderContents(entry)) {
                if (::rmdir(entry.c_str()) != 0)
                    result = false;
            } else {
                result = false;
            }
        } else if (::unlink(entry.c_str()) != 0) {
            result = false;
        }
    }
    return result;
}

bool MakeTempFileName(const std::string& folder, const std::string& prefix, std::string& path, unsigned mode)
{
    if (folder.empty())
        return false;
    return plat::MakeTempFile(folder, prefix, path, mode);
}

bool GetTempFolder(std::string& folder)
{
    folder = plat::GetTempFolder();
    return !folder.empty();
}

bool GetCurrentFolder(std::string& folder)
{
    folder = plat::GetCurrentFolder();
    return !folder.empty();
}

bool GetSpecialFolder(int csidl, std::string& folder)
{
    switch (csidl) {
    case CSIDL_PERSONAL:
        folder = plat::GetHomeFolder();
        break;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
        folder = plat::GetAppDataFolder();
        break;
    default:
        folder.clear();
        break;
    }
    return !folder.empty();
}

// A path ending in '/' gives an empty name and still answers true.
bool GetFileName(const std::string& path, std::string& name)
{
    if (path.empty())
        return false;
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

// The folder is cut off first, so a dot in a folder name does no harm: "dir.d/readme" gives
// "readme", where RemoveExtension gives "dir".
bool GetFileTitle(const std::string& path, std::string& title)
{
    std::string name;
    if (!GetFileName(path, name))
        return false;
    const size_t dot = name.rfind('.');
    title = dot == std::string::npos ? name : name.substr(0, dot);
    return true;
}

// A file directly under the root gives an empty folder, just as a bare name does.
bool GetFolderPart(const std::string& path, std::string& folder)
{
    if (path.empty())
        return false;
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    return true;
}

// Each pass searches left of the dot found before. For "a.tar.gz" and a count of 2 the dots are at
// 5 and then 1, giving "tar.gz", or ".tar.gz" with the dot. With fewer dots than asked for it
// answers false and leaves the output alone.
bool GetFileExtension(const std::string& path, std::string& extension, int dotCount, bool includeDot)
{
    if (path.empty())
        return false;
    if (dotCount < 1)
        dotCount = 1;
    size_t dot = std::string::npos;
    size_t end = path.size();
    for (int i = 0; i < dotCount; ++i) {
        // With end at 0 the subtraction would wrap round and search the whole path again.
        dot = end == 0 ? std::string::npos : path.rfind('.', end - 1);
        if (dot == std::string::npos)
            return false;
        end = dot;
    }
    extension = path.substr(includeDot ? dot : dot + 1);
    return true;
}

bool RemoveExtension(const std::string& path, std::string& result)
{
    if (path.empty())
        return false;
    const size_t dot = path.rfind('.');
    result = dot == std::string::npos ? path : path.substr(0, dot);
    return true;
}

std::string MakeValidFileName(const std::string& text, char replacement)
{
    std::string out = text;
    for (char& c : out) {
        if (c == ':' || c == '/' || c == '\\')
            c = replacement;
    }
    return out;
}

bool IsUNCPath(const std::string&)
{
    return false;
}

bool GetUNCServer(const std::string&, std::string&)
{
    return false;
}

bool GetPathRoot(const std::string& path, std::string& root, bool includeSeparator)
{
    // Runs before the test for an absolute path, so a relative path can have its folder created
    // and still be refused.
    if (!ComposePath(path, std::string(), nullptr, true))
        return false;
    if (!HasDriveColon(path))
        return false;
    std::string home = plat::GetHomeFolder();
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (includeSeparator && home.back() != '/')
        home += '/';
    root = home;
    return true;
}

bool HasDriveColon(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

bool ContainsTilde(const std::string& path)
{
    return path.find('~') != std::string::npos;
}

bool SetFileCreationTime(const std::string& path, const CTime& time)
{
    return plat::SetCreationTime(path, time.GetTime());
}
