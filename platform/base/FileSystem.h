#pragma once
// File status, creation times, the finder with Windows wildcard rules,
// temporary files and the user's folders.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct FileStatus {
    uint64_t size = 0;
    int64_t modified = 0; // seconds since 1970 UTC
    int64_t accessed = 0;
    int64_t created = 0; // see GetCreationTime
    bool isFolder = false;
    bool isReadOnly = false;
};

// False when the path does not exist.
bool GetFileStatus(const std::string& path, FileStatus& status);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

// Whether two names name one file. When both exist the file itself answers (device and inode,
// links followed as an open follows them); otherwise each name is taken as the file system
// would take it (see ResolvedFileName) and the two compared byte for byte: names that differ
// only in case are two files. An empty name names nothing.
bool SameFile(const std::string& a, const std::string& b);
// The absolute name a path would give a file it makes: its deepest existing folder resolved
// through links, the ".", ".." and doubled slashes of the rest removed. A trailing slash is
// kept where the whole path names nothing, as only a folder can be made under such a name.
std::string ResolvedFileName(const std::string& path);
// What SameFile asks of a name, taken once: kept with the name, it answers later whether another
// name is the same file without asking the file system again (a list of names on a medium that
// may no longer answer).
struct FileIdentity {
    std::string resolved; // ResolvedFileName; empty when it cannot be told
    bool exists = false;  // the file was there: device and inode hold
    uint64_t device = 0;
    uint64_t inode = 0;
};
FileIdentity IdentifyFile(const std::string& path);
// SameFile's rule on identities: one file when both were there as one device and inode, or when
// both names resolved to one name. Identities taken at different times may both hold: a file
// replaced under its name (a save renames a new file over it) stays the file of that name.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// The creation time the program set (an extended attribute), else the file
// system's birth time, else the modification time. False when the path does
// not exist.
bool GetCreationTime(const std::string& path, int64_t& seconds);
// The creation time the program set on an open file (the attribute alone; plat::File answers
// the whole rule for the files it opens).
bool GetSetCreationTime(int fd, int64_t& seconds);
// Records a creation time; false when the file system keeps no extended
// attributes or the path does not exist.
bool SetCreationTime(const std::string& path, int64_t seconds);

// Windows wildcard match of one file name: '*' any run, '?' one character,
// a trailing "." only names without an extension, a trailing ".*" also names
// without one ("*.*" matches everything); letters match regardless of case.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

// Lists the entries of a folder whose names match the wildcard pattern of the
// last path element, in the manner of the class library's finder:
//     bool more = finder.FindFile("/data/*.hrpt");
//     while (more) { more = finder.FindNextFile(); use finder.GetFilePath(); }
// The "." and ".." entries of a folder are listed as well (see IsDots).
class FileFinder {
public:
    FileFinder();
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    // An empty pattern means "*.*" in the current directory. True when
    // something matched.
    bool FindFile(const std::string& pattern = std::string());
    // Steps to the next match; answers whether another one follows it.
    bool FindNextFile();
    void Close();

    std::string GetFileName() const;
    std::string GetFilePath() const;
    // The folder searched, with a trailing '/'.
    std::string GetRoot() const;
    bool IsDirectory() const;
    bool IsDots() const;
    bool IsReadOnly() const;
    uint64_t GetLength() const;
    int64_t GetLastWriteTime() const;
    int64_t GetCreationTime() const;

private:
    struct Entry;
    std::string m_folder;
    std::vector<Entry> m_entries;
    size_t m_next = 0;
    const Entry* m_current = nullptr;
};

// Opens a regular file for reading and answers its descriptor (close-on-exec,
// blocking reads), or -1 with the reason. A FIFO, device or folder is refused;
// the open itself does not wait for a FIFO's writer. The file's length at the
// open goes to size when given.
int OpenRegularFile(const std::string& path, std::string* reason = nullptr, uint64_t* size = nullptr);
// The whole content of a regular file of at most maxSize bytes; false with a
// reason in error when it cannot be read, is no regular file or is longer.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxSize,
                   std::string* error = nullptr);
// Replaces the file by one holding the bytes (see FileReplacement): a save
// that fails or is cut short leaves the previous file whole.
bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error = nullptr);

// $TMPDIR, else /tmp, with a trailing '/'.
std::string GetTempFolder();
// Creates a new empty file "<prefix up to 3 characters><4 hex digits>.TMP" in
// the folder and answers its path; false when none could be made.
// The file is made with the mode, less the umask: private by default, 0666 for
// one that becomes a file of the user's like any other. In one of the program's temporary
// folders the file goes to this process's own folder there (NoteTemporaryFolder).
bool MakeTempFile(const std::string& folder, const std::string& prefix, std::string& path, unsigned mode = 0600);
// The user's home folder ($HOME, else the password database).
std::string GetHomeFolder();
// The per-user application-data folder: $XDG_DATA_HOME, else ~/.local/share.
std::string GetAppDataFolder();
// The process's current directory; empty when it cannot be read.
std::string GetCurrentFolder();

} // namespace plat
