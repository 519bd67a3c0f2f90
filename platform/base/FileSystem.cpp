/*
 * Wraps the Linux calls for file status, names, times and contents, and reports failure through
 * return values and optional reason strings. Name comparison folds code points first, so wildcard
 * searches ignore the case of Latin letters. A search reads its folder once into a sorted list,
 * and the finder's getters then answer from that snapshot, except for the creation time, which is
 * looked up on request. Whole-file reads go through a check that the opened descriptor is a
 * regular file, and whole-file writes go through FileReplacement, so the old content survives a
 * failed save.
 */
#include "platform/base/FileSystem.h"

#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/OwnFolders.h"
#include "platform/base/SharedSettings.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plat {
namespace {

// Holds the creation time as decimal text in seconds. The "user." namespace is the one Linux lets
// ordinary processes write.
constexpr const char* kCreatedAttribute = "user.brellin.created";

// Folds ASCII, Latin-1 and Latin Extended-A capitals to their small letters. Letters of other
// scripts come back unchanged, so names in them compare case-sensitively.
char32_t FoldCase(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + 32;
    // Latin-1 capitals (but not the multiplication sign) and Latin Extended-A pairs.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    // The small form of this letter lies in Latin-1. It must be handled before the pair rule
    // below, which would turn the even 0x178 into 0x179.
    if (c == 0x178)
        return 0xFF;
    if (c >= 0x100 && c <= 0x17F) {
        // Capitals are even in most of this block (0x100 becomes 0x101) but odd in these two
        // ranges (0x139 becomes 0x13A). 0x138 is a small letter without a capital, so it is left
        // out.
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddPairs ? (c % 2 == 1) : (c % 2 == 0 && c != 0x138))
            return c + 1;
    }
    return c;
}

// Works on code points rather than bytes, so that one '?' stands for a whole character such as a
// two-byte accented letter.
std::u32string Folded(std::string_view utf8)
{
    std::u32string out;
    size_t i = 0;
    while (i < utf8.size())
        out += FoldCase(NextCodePoint(utf8, i));
    return out;
}

// Matches without recursion by remembering only the latest '*'. On a mismatch that star swallows
// one more character and matching resumes behind it. For "abcbd" against "a*bd" the star first
// takes nothing, fails at 'c', grows to "b" and then "bc", after which "bd" fits.
bool Match(const std::u32string& name, const std::u32string& pattern)
{
    size_t n = 0, p = 0;
    size_t starP = std::u32string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u32string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which can stand for nothing, may remain: "abc" matches
    // "abc*".
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

bool HasWildcard(std::string_view s)
{
    return s.find_first_of("*?") != std::string_view::npos;
}

// Falls back from birth time to modification time, and to 0 when the path cannot be examined at
// all.
int64_t BirthOrModificationTime(const std::string& path)
{
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) == 0) {
        // A successful statx may still lack the birth time. The returned mask tells whether the
        // file system supplied it.
        if (stx.stx_mask & STATX_BTIME)
            return stx.stx_btime.tv_sec;
        return stx.stx_mtime.tv_sec;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return st.st_mtime;
    return 0;
}

// An empty folder becomes "/", the root, not the current folder.
std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

// Follows links, so a link reports its target. The status is left untouched when the path cannot
// be examined.
bool GetFileStatus(const std::string& path, FileStatus& status)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    status.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    status.modified = st.st_mtime;
    status.accessed = st.st_atime;
    status.isFolder = S_ISDIR(st.st_mode);
    // Looks at the owner's write bit alone, which is not the same as whether this process may
    // write the file.
    status.isReadOnly = !(st.st_mode & S_IWUSR);
    GetCreationTime(path, status.created);
    return true;
}

// Resolves the longest existing prefix with realpath and appends the rest as text. If only /a/b of
// "/a/b/c/d" exists and b links to /x, the prefixes of four and three parts fail, /a/b gives "/x",
// and the result is "/x/c/d". Empty means the name could not be resolved.
std::string ResolvedFileName(const std::string& path)
{
    if (path.empty())
        return std::string();
    std::string absolute = path;
    if (path.front() != '/') {
        // Without its own folder a relative name names nothing that can be told.
        const std::string current = GetCurrentFolder();
        if (current.empty())
            return std::string();
        absolute = current + "/" + path;
    }
    std::vector<std::string> parts;
    for (size_t at = 0; at < absolute.size();) {
        // A missing slash counts as the end of the text. Empty parts from doubled slashes are
        // skipped by the test below.
        const size_t slash = std::min(absolute.find('/', at), absolute.size());
        if (slash > at)
            parts.push_back(absolute.substr(at, slash - at));
        at = slash + 1;
    }
    const bool trailingSlash = absolute.back() == '/';
    // The kernel resolves a ".." after a link from where the link leads, so the existing part
    // is resolved by it, never by the name's text.
    for (size_t existing = parts.size() + 1; existing-- > 0;) {
        std::string prefix;
        for (size_t i = 0; i < existing; ++i)
            prefix += "/" + parts[i];
        // No parts left means the root. A trailing slash is kept on the full path so that realpath
        // refuses "/a/file/" when file is not a folder.
        if (prefix.empty())
            prefix = "/";
        else if (existing == parts.size() && trailingSlash)
            prefix += "/";
        // With a null buffer realpath allocates the result, which must be freed here once it is
        // copied.
        char* resolved = ::realpath(prefix.c_str(), nullptr);
        if (!resolved)
            continue;
        std::filesystem::path name(resolved);
        std::free(resolved);
        if (existing == parts.size())
            return name.string();
        for (size_t i = existing; i < parts.size(); ++i)
            name /= parts[i];
        // The resolved prefix holds no dots or links any more, so this only collapses "." and ".."
        // in the appended part.
        std::string text = name.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return trailingSlash ? text + "/" : text;
    }
    return std::string();
}

// Two existing paths are compared by device and inode, so hard links and symbolic links to one
// file count as the same. Otherwise the resolved names decide, which also works for files not
// created yet. An empty path equals nothing, not even another empty one.
bool SameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    const std::string name = ResolvedFileName(a);
    return !name.empty() && name == ResolvedFileName(b);
}

// Takes a snapshot that can be compared later, after the file may have been replaced or removed.
// Device and inode mean something only when exists is set.
FileIdentity IdentifyFile(const std::string& path)
{
    FileIdentity id;
    if (path.empty())
        return id;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = uint64_t(st.st_dev);
        id.inode = uint64_t(st.st_ino);
    }
    id.resolved = ResolvedFileName(path);
    return id;
}

// Unlike the comparison of paths, equal resolved names suffice even when both inodes are known and
// differ. A file replaced by a rename between two snapshots therefore still counts as the same.
bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    if (a.exists && b.exists && a.device == b.device && a.inode == b.inode)
        return true;
    return !a.resolved.empty() && a.resolved == b.resolved;
}

// True for whatever is not a folder, devices and FIFOs included. A link whose target is missing
// does not exist by this test.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The attribute's text as read (n bytes, or an error below 1) as seconds.
bool ParseCreatedAttribute(char* text, ssize_t n, int64_t& seconds)
{
    if (n <= 0)
        return false;
    // The attribute is stored without a terminator. The buffer must have room for one byte beyond
    // n, which is why callers offer getxattr one byte less than its size.
    text[n] = '\0';
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // The whole text must be a number in range: "12x", an empty text and an overflowing value are
    // all refused, and seconds keeps its old value.
    if (errno != 0 || end == text || *end != '\0')
        return false;
    seconds = v;
    return true;
}

} // namespace

// A time stored by SetCreationTime takes precedence over what the file system knows. A missing,
// damaged or overlong attribute leads to the fallback, so this fails only when the path cannot be
// examined.
bool GetCreationTime(const std::string& path, int64_t& seconds)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    char text[32];
    if (ParseCreatedAttribute(text, ::getxattr(path.c_str(), kCreatedAttribute, text, sizeof text - 1),
                              seconds))
        return true;
    seconds = BirthOrModificationTime(path);
    return true;
}

// Reads only the stored attribute, with no fallback, so false tells the caller that no usable time
// was ever set on this open file.
bool GetSetCreationTime(int fd, int64_t& seconds)
{
    char text[32];
    return fd >= 0 &&
           ParseCreatedAttribute(text, ::fgetxattr(fd, kCreatedAttribute, text, sizeof text - 1), seconds);
}

bool SetCreationTime(const std::string& path, int64_t seconds)
{
    if (path.empty())
        return false;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(seconds));
    // Flags of 0 create the attribute or replace an existing one. The call fails where the file
    // system has no user attributes.
    return ::setxattr(path.c_str(), kCreatedAttribute, text, static_cast<size_t>(n), 0) == 0;
}

// Applies the DOS conventions for dots on top of Match. An empty pattern matches nothing.
bool MatchesWildcard(std::string_view name, std::string_view pattern)
{
    if (pattern.empty())
        return false;
    const std::u32string n = Folded(name);
    std::u32string p = Folded(pattern);
    // A final ".*" also accepts names without an extension: "README" fails against "*.*" itself,
    // but has no dot and matches the shortened "*".
    if (p.size() >= 2 && p.ends_with(U".*")) {
        if (Match(n, p))
            return true;
        return n.find(U'.') == std::u32string::npos && Match(n, p.substr(0, p.size() - 2));
    }
    // A final dot asks for names without an extension: "read*." matches "readme" but not
    // "readme.txt". The folder names "." and ".." are exempt and compared as they stand.
    if (p.back() == U'.' && p != U"." && p != U"..") {
        while (!p.empty() && p.back() == U'.')
            p.pop_back();
        return n.find(U'.') == std::u32string::npos && Match(n, p);
    }
    return Match(n, p);
}

// One folder entry as it was when FindFile read it. The defaults remain when the entry could not
// be examined.
struct FileFinder::Entry {
    std::string name;
    bool isFolder = false;
    bool isReadOnly = false;
    uint64_t size = 0;
    int64_t modified = 0;
};

// Constructor and destructor are defined here because the list of entries needs the complete Entry
// type.
FileFinder::FileFinder() = default;
FileFinder::~FileFinder() = default;

void FileFinder::Close()
{
    m_entries.clear();
    m_folder.clear();
    m_next = 0;
    // Points into m_entries, so it must not outlive the clearing of that list.
    m_current = nullptr;
}

// Collects and sorts all matches at once. After success no entry is current yet: FindNextFile must
// be called before the getters tell anything.
bool FileFinder::FindFile(const std::string& pattern)
{
    Close();
    namespace fs = std::filesystem;
    std::string folder, wildcard;
    if (pattern.empty()) {
        folder = ".";
        wildcard = "*.*";
    } else {
        const size_t slash = pattern.rfind('/');
        if (slash == std::string::npos) {
            folder = ".";
            wildcard = pattern;
        } else {
            folder = slash == 0 ? "/" : pattern.substr(0, slash);
            wildcard = pattern.substr(slash + 1);
        }
    }
    if (wildcard.empty())
        return false;
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(folder), ec);
    if (ec)
        return false;
    // Made absolute so that the paths handed out stay right if the current folder changes during
    // the search.
    m_folder = WithSlash(absolute.lexically_normal().string());

    DIR* dir = ::opendir(m_folder.c_str());
    if (!dir) {
        m_folder.clear();
        return false;
    }
    // A pattern without wildcards is compared as a whole name, without the dot conventions. It can
    // still find several files whose names differ only in case.
    const bool literal = !HasWildcard(wildcard);
    while (const dirent* de = ::readdir(dir)) {
        const std::string name = de->d_name;
        if (!(literal ? Folded(name) == Folded(wildcard) : MatchesWildcard(name, wildcard)))
            continue;
        Entry e;
        e.name = name;
        struct stat st {};
        const std::string path = m_folder + name;
        // A link with a missing target fails stat, so lstat then describes the link itself.
        if (::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0) {
            e.isFolder = S_ISDIR(st.st_mode);
            e.isReadOnly = !(st.st_mode & S_IWUSR);
            e.size = e.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
            e.modified = st.st_mtime;
        }
        m_entries.push_back(std::move(e));
    }
    ::closedir(dir);
    auto rank = [](const Entry& e) { return e.name == "." ? 0 : e.name == ".." ? 1 : 2; };
    // readdir gives no useful order, so "." and ".." come first and the rest follow by folded
    // name. The raw name breaks ties, which keeps the order fixed for names differing only in
    // case.
    std::sort(m_entries.begin(), m_entries.end(), [&](const Entry& a, const Entry& b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        const std::u32string fa = Folded(a.name), fb = Folded(b.name);
        return fa != fb ? fa < fb : a.name < b.name;
    });
    if (m_entries.empty()) {
        m_folder.clear();
        return false;
    }
    return true;
}

// Makes the next entry current and tells whether more follow it. With two matches the first call
// returns true and the second false, yet both set a valid entry, so the caller must use the entry
// before acting on false. A call past the end keeps the last one current.
bool FileFinder::FindNextFile()
{
    if (m_next >= m_entries.size())
        return false;
    m_current = &m_entries[m_next++];
    return m_next < m_entries.size();
}

std::string FileFinder::GetFileName() const
{
    return m_current ? m_current->name : std::string();
}

std::string FileFinder::GetFilePath() const
{
    return m_current ? m_folder + m_current->name : std::string();
}

// Ends in a slash, and is empty when no search has succeeded.
std::string FileFinder::GetRoot() const
{
    return m_folder;
}

bool FileFinder::IsDirectory() const
{
    return m_current && m_current->isFolder;
}

bool FileFinder::IsDots() const
{
    return m_current && m_current->isFolder && (m_current->name == "." || m_current->name == "..");
}

bool FileFinder::IsReadOnly() const
{
    return m_current && m_current->isReadOnly;
}

uint64_t FileFinder::GetLength() const
{
    return m_current ? m_current->size : 0;
}

int64_t FileFinder::GetLastWriteTime() const
{
    return m_current ? m_current->modified : 0;
}

// Reads the disk at the time of the call, unlike the other getters, and gives 0 without a current
// entry or when the file has gone.
int64_t FileFinder::GetCreationTime() const
{
    int64_t t = 0;
    if (m_current)
        plat::GetCreationTime(GetFilePath(), t);
    return t;
}

// On success the caller owns the descriptor and must close it. Failure gives -1, with size left
// unset.
int OpenRegularFile(const std::string& path, std::string* reason, uint64_t* size)
{
    // Without O_NONBLOCK the open of a FIFO would wait for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (reason)
            *reason = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // Examines the opened descriptor rather than the path, so the answer holds for the very file
    // that will be read even if the name is reused meanwhile.
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (reason)
            *reason = !statted ? "it cannot be examined"
                      : S_ISDIR(st.st_mode) ? "it is a folder"
                                            : "it is not a regular file";
        return -1;
    }
    // The flag was needed only for the open, so readers get an ordinary blocking descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// Accepts a file of exactly maxSize bytes. On every failure bytes is left empty, so no partial
// content reaches the caller.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxSize, std::string* error)
{
    bytes.clear();
    std::string reason;
    uint64_t size = 0;
    const int fd = OpenRegularFile(path, &reason, &size);
    if (fd < 0) {
        if (error)
            *error = "Could not open file \"" + path + "\": " + reason;
        return false;
    }
    auto tooLong = [&] {
        ::close(fd);
        bytes.clear();
        if (error)
            *error = plat::Format("The file \"%s\" is longer than %llu bytes", path.c_str(),
                                  static_cast<unsigned long long>(maxSize));
        return false;
    };
    if (size > maxSize)
        return tooLong();
    bytes.reserve(static_cast<size_t>(size));
    // The length at the open is no promise: a file that grows while it is read
    // is still cut off at the limit.
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            bytes.clear();
            if (error)
                *error = "Could not read file \"" + path + "\": " + std::strerror(err);
            return false;
        }
        if (n == 0)
            break;
        // Subtracting cannot wrap, since bytes never grows past maxSize, whereas adding could
        // overflow for a huge limit. With a limit of 100000 and 65536 bytes read, a further block
        // may hold at most 34464.
        if (static_cast<uint64_t>(n) > maxSize - bytes.size())
            return tooLong();
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return true;
}

// Fills the temporary file and closes it before Commit renames it over the target. Each failure
// path leaves the previous file in place.
bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error)
{
    FileReplacement save;
    std::string reason;
    if (!save.Begin(path, &reason)) {
        if (error)
            *error = "Could not create file \"" + path + "\": " + reason;
        return false;
    }
    FILE* f = std::fopen(save.GetTempPath().c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        // With size 0 data is not touched, so it may be null.
        ok = size == 0 || std::fwrite(data, 1, size, f) == size;
        // fclose comes first in the condition so that it runs even after a failed write. Its
        // result counts because buffered bytes may meet a full disk only here.
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) {
        save.Abandon();
        if (error)
            *error = "Could not write file \"" + path + "\"";
        return false;
    }
    if (!save.Commit(&reason)) {
        if (error)
            *error = "Could not write file \"" + path + "\": " + reason;
        return false;
    }
    return true;
}

// An unset or empty TMPDIR gives "/tmp/". The result ends in a slash, so names can be appended
// directly.
std::string GetTempFolder()
{
    const char* env = std::getenv("TMPDIR");
    return WithSlash(env && *env ? env : "/tmp");
}

// Accepts a new or an existing folder, provided it is a real folder of the effective user and
// closed to others at the end.
bool MakePrivateFolder(const std::string& folder, std::string* reason)
{
    auto fail = [&](const std::string& why) {
        if (reason)
            *reason = "\"" + folder + "\" " + why;
        return false;
    };
    // A trailing slash would make the open below follow a link in spite of O_NOFOLLOW.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return fail("is no folder name");
    // Only the last folder is made with mode 0700; missing parents get the default permissions.
    // The result of mkdir is otherwise ignored because an existing folder is fine and the open
    // decides.
    if (::mkdir(path.c_str(), 0700) != 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        ::mkdir(path.c_str(), 0700);
    }
    // Opened without following a link, then checked and closed through the
    // same descriptor: nobody can swap the folder between look and change.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(errno == ELOOP || errno == ENOTDIR ? "is not a folder" : "cannot be made or opened");
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    std::string why = "cannot be read";
    if (ok && st.st_uid != ::geteuid()) {
        ok = false;
        why = "belongs to another user";
    }
    // Changes the mode only when group or others have some access: 0755 leaves 055 under the mask
    // and becomes 0700, while 0500 stays.
    if (ok && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        ok = false;
        why = "is open to other users and cannot be closed";
    }
    ::close(fd);
    return ok || fail(why);
}

// The prefix carries the path as well as the start of the name. mkdtemp replaces the six X in
// place, so pattern then holds the real name. Empty means failure.
std::string MakePrivateTempFolder(const std::string& prefix)
{
    std::string pattern = prefix + "XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name nobody else holds.
    if (!::mkdtemp(pattern.data()))
        return std::string();
    return pattern;
}

// Leaves an empty, closed file behind for the caller to fill and remove. path is set only on
// success.
bool MakeTempFile(const std::string& folder, const std::string& prefix, std::string& path, unsigned mode)
{
    if (folder.empty())
        return false;
    const std::string into = TemporaryFilesFolder(folder);
    // Only the first three characters of the prefix are used, as on Windows.
    std::string shortPrefix;
    size_t i = 0;
    for (int count = 0; count < 3 && i < prefix.size(); ++count)
        AppendUtf8(shortPrefix, NextCodePoint(prefix, i));
    const std::string base = WithSlash(into) + shortPrefix;
    // Time and process id merely spread the starting points. Uniqueness comes from O_EXCL, which
    // fails when the name is taken.
    unsigned unique = static_cast<unsigned>(::time(nullptr) ^ (::getpid() << 4)) & 0xFFFF;
    // Tries each 16-bit number once, wrapping from FFFF to 0, which is skipped, and on to 0001.
    for (unsigned attempt = 0; attempt < 0x10000; ++attempt, unique = (unique + 1) & 0xFFFF) {
        if (unique == 0)
            continue;
        char number[8];
        std::snprintf(number, sizeof number, "%04X", unique);
        const std::string candidate = base + number + ".TMP";
        const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            path = candidate;
            return true;
        }
        // Only a taken name is worth another number; a missing folder or denied access would fail
        // for all of them.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// HOME wins over the user database, and "/" is the last resort, so the result is not empty.
std::string GetHomeFolder()
{
    const char* env = std::getenv("HOME");
    if (env && *env)
        return env;
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::string GetAppDataFolder()
{
    const char* env = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored, since it would depend on the current folder.
    if (env && *env == '/')
        return env;
    std::string home = GetHomeFolder();
    // Avoids a doubled slash. A home of "/" becomes empty and yields "/.local/share".
    if (!home.empty() && home.back() == '/')
        home.pop_back();
    return home + "/.local/share";
}

// Empty when the current folder cannot be told, for instance after it was deleted.
// ResolvedFileName relies on this to give up on relative names.
std::string GetCurrentFolder()
{
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

} // namespace plat
