#include "platform/gui/Semaphore.h"

#include "platform/base/FileSystem.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {
bool SafeName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || c == '\0')
            return false;
    return true;
}

// The shared temporary folder is used by every user of the machine, so the
// locks live in a folder of this user's own there; otherwise the first user's
// lock would keep everyone else out.
std::string SharedFolderOfUser()
{
    return GetTempFolder() + "brellin-" + std::to_string(::getuid());
}

// Makes the user's lock folder when needed and answers an empty string when it
// is safe to use: a real folder of this user that nobody else may write.
std::string PrepareUserFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create the folder " + folder + ": " + std::strerror(errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return "cannot read the folder " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022) != 0)
        return "the folder " + folder + " belongs to another user or may be written by others";
    return std::string();
}

// A folder this user owns and nobody else may write (or, with mustExist
// false, one that is not there yet).
bool OwnFolder(const std::string& folder, bool followLink, bool mustExist)
{
    struct stat st {};
    if ((followLink ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st)) != 0)
        return !mustExist && errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

// Nothing at all at the name (a link that leads nowhere is something).
bool Absent(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string FileNamePart(const std::string& text);

// The user's lock folder under the home folder, where no other user can make
// it first; one per machine, since a home may be shared between machines.
// It goes into ~/.cache when that is a folder nobody else may write, else
// right into the home: ~/.cache belongs to every program of the user, and one
// may have made it with group write (a umask of 002) or put a file there.
// Every start of the user reads the same home, so all of them choose alike.
struct THomeLocks {
    std::string parent, folder; // the parent is made first when it is not there
};
std::vector<std::string> LockPathsIn(const std::string& folder, const std::string& name);

// Why a lock file that is there cannot be taken (empty when it can): a folder in its way cannot
// be removed, and a file of the user's own that it may not open for writing is not replaced, as a
// holder may have it open. Judged alike by every start, so all of them pass the home over.
std::string LockFileInTheWay(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::string();
    if (S_ISDIR(st.st_mode))
        return path + " is in the way of the lock file and cannot be removed: " + std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid())
        return std::string(); // replaced when the lock is taken
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return "cannot open the lock file " + path + ": " + std::strerror(errno);
    ::close(fd);
    return std::string();
}

THomeLocks HomeLocks(const std::string& name, std::string* problem)
{
    const std::string home = WithoutTrailingSlashes(GetHomeFolder());
    // A home of someone else (root's copy started with the user's
    // environment) is left alone.
    if (home.empty() || home[0] != '/' || !OwnFolder(home, true, true))
        return {};
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !*host)
        std::strcpy(host, "localhost");
    const std::string base = home == "/" ? std::string() : home;
    const std::string cache = base + "/.cache";
    // Asked of the folder once: starts released together make ~/.cache as they look, and one that
    // found it missing at one look and there at the next would lock under the home while the
    // others lock under the cache, and run as a second copy.
    struct stat st {};
    const bool cacheTakesLocks =
        ::lstat(cache.c_str(), &st) != 0 ? errno == ENOENT : OwnFolder(cache, true, true);
    THomeLocks locks;
    if (cacheTakesLocks)
        locks = {cache, cache + "/brellin-" + FileNamePart(host)};
    else
        locks = {home, base + "/.brellin-" + FileNamePart(host)};
    if (!OwnFolder(locks.folder, false, false)) {
        *problem = "the lock folder " + locks.folder +
                   " belongs to another user, may be written by others or is not a folder";
        return {};
    }
    // The folder, or the one it is to be made in, must take new files: one of
    // mode 0500 is the user's alone but holds no new lock, nor the socket's
    // names made beside the locks. Judged here, every start passes it over alike.
    std::string made = locks.folder;
    if (Absent(made))
        made = Absent(locks.parent) ? home : locks.parent;
    if (::access(made.c_str(), W_OK | X_OK) != 0) {
        *problem = "cannot write in the folder " + made + ": " + std::strerror(errno);
        return {};
    }
    if (!name.empty())
        for (const std::string& path : LockPathsIn(locks.folder, name))
            if (std::string why = LockFileInTheWay(path); !why.empty()) {
                *problem = why;
                return {};
            }
    return locks;
}

enum class LockFolderKind { runtime, home, shared };

struct TLockFolder {
    LockFolderKind kind = LockFolderKind::shared;
    std::string folder;
    THomeLocks home; // when under the home folder
};

// Where the locks live: the session's runtime folder when it is this user's
// own (a copy of root started with the user's environment must not leave its
// locks there), and a folder under the home folder, else one in the shared
// temporary folder. A start with a runtime folder takes its locks in both, so
// a start of the same session without one (some launchers drop it) meets them
// under the home, or in the shared folder when the home has no place for
// them; one with another temporary folder meets them so long as one of the
// first two is there. Why the home has no place for them goes to problem,
// unless the home is not this user's.
std::vector<TLockFolder> LockFolders(const std::string& name, std::string* problem = nullptr)
{
    std::vector<TLockFolder> folders;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && OwnFolder(runtime, true, true))
        folders.push_back({LockFolderKind::runtime, WithoutTrailingSlashes(runtime), {}});
    std::string why;
    const THomeLocks home = HomeLocks(name, &why);
    if (!home.folder.empty()) {
        folders.push_back({LockFolderKind::home, home.folder, home});
    } else {
        // Beside the runtime folder the shared one is only an addition, so
        // one that is not the user's is passed over here (alone, taking it
        // says why it cannot be used).
        const std::string shared = SharedFolderOfUser();
        if (folders.empty() || OwnFolder(shared, false, false))
            folders.push_back({LockFolderKind::shared, shared, {}});
        else if (why.empty())
            why = "the folder " + shared + " belongs to another user or may be written by others";
    }
    if (problem)
        *problem = why;
    return folders;
}

// Makes a folder of the locks ready; the reason when it cannot be used.
std::string PrepareLockFolder(const TLockFolder& where)
{
    if (where.kind == LockFolderKind::runtime)
        return std::string();
    if (where.kind == LockFolderKind::home && ::mkdir(where.home.parent.c_str(), 0700) != 0 &&
        errno != EEXIST)
        return "cannot create the folder " + where.home.parent + ": " + std::strerror(errno);
    return PrepareUserFolder(where.folder);
}

std::string Environment(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// An X display as "host:number": the screen suffix names a screen of the same
// server, and "unix:N" is the local ":N".
std::string ServerOfDisplay(std::string display)
{
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return display;
    const size_t dot = display.find('.', colon);
    if (dot != std::string::npos && dot + 1 < display.size() &&
        display.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        display.erase(dot);
    if (display.compare(0, colon, "unix") == 0)
        display.erase(0, colon);
    return display;
}

// Keeps the key readable where it can and distinct always: every byte outside
// a safe set is written as %XX, and a long key becomes its hash, since the
// socket beside the lock must fit a socket address.
std::string FileNamePart(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '-' || c == '_' || c == ':') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    if (out.size() > 40) {
        uint64_t h = 14695981039346656037ull;
        for (unsigned char c : text)
            h = (h ^ c) * 1099511628211ull;
        char hex[24];
        std::snprintf(hex, sizeof hex, "h%016llx", static_cast<unsigned long long>(h));
        out = hex;
    }
    return out;
}
// The description goes into one line of a message.
std::string OnOneLine(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}
} // namespace

std::vector<SessionIdentity> SessionIdentities()
{
    std::vector<SessionIdentity> all;
    if (const std::string wayland = Environment("WAYLAND_DISPLAY"); !wayland.empty()) {
        // A relative name is a socket of the runtime folder: both ways of
        // naming that socket are one display.
        std::string name = wayland;
        const std::string runtime = WithoutTrailingSlashes(Environment("XDG_RUNTIME_DIR"));
        if (!runtime.empty() && name.size() > runtime.size() + 1 &&
            name.compare(0, runtime.size(), runtime) == 0 && name[runtime.size()] == '/' &&
            name.find('/', runtime.size() + 1) == std::string::npos)
            name.erase(0, runtime.size() + 1);
        all.push_back({"wayland-" + FileNamePart(name), "Wayland display " + OnOneLine(wayland)});
    }
    if (const std::string x = Environment("DISPLAY"); !x.empty()) {
        const std::string server = ServerOfDisplay(x);
        all.push_back({"x11-" + FileNamePart(server), "display " + OnOneLine(server)});
    }
    if (all.empty())
        if (const std::string login = Environment("XDG_SESSION_ID"); !login.empty())
            all.push_back({"login-" + FileNamePart(login), "login session " + OnOneLine(login)});
    return all;
}

SessionIdentity CurrentSession()
{
    const std::vector<SessionIdentity> all = SessionIdentities();
    return all.empty() ? SessionIdentity{"", "no graphical session"} : all.front();
}

namespace {

std::vector<std::string> LockPathsIn(const std::string& folder, const std::string& name)
{
    std::vector<std::string> paths;
    for (const SessionIdentity& session : SessionIdentities())
        paths.push_back(folder + "/" + name + "@" + session.key + ".lock");
    if (paths.empty())
        paths.push_back(folder + "/" + name + ".lock");
    return paths;
}

} // namespace

std::vector<std::string> NamedSemaphore::LockPaths(const std::string& name)
{
    std::vector<std::string> paths;
    for (const TLockFolder& where : LockFolders(name))
        for (std::string& path : LockPathsIn(where.folder, name))
            paths.push_back(std::move(path));
    return paths;
}

std::string NamedSemaphore::LockPath(const std::string& name)
{
    return LockPaths(name).front();
}

NamedSemaphore::~NamedSemaphore()
{
    Release();
}

namespace {

// Opens the lock file of this user at path, making it when needed. A file of
// someone else there (left by root's copy started with the user's
// environment) is no lock of this user: the folder is the user's own, so it is
// replaced.
int OpenOwnLockFile(const std::string& path, std::string* error)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::getuid())) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                *error = (S_ISREG(st.st_mode) ? "the lock file " + path + " belongs to another user"
                                              : path + " is in the way of the lock file") +
                         " and cannot be removed: " + std::strerror(errno);
                return -1;
            }
        }
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0) {
            *error = "cannot open the lock file " + path + ": " + std::strerror(errno);
            return -1;
        }
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
            return fd;
        ::close(fd); // replaced meanwhile: once more
    }
    *error = "the lock file " + path + " belongs to another user";
    return -1;
}

std::function<void()> g_betweenLooks;

// Takes the lock file's exclusive lock if no holder has it. Whoever only looks whether the lock is
// held (a later start waiting for the copy, several times a second) takes a shared lock for an
// instant, which refuses the exclusive lock as a holder would: such a look is waited out, a holder
// is not. A start that took every look for a holder used up its attempts while the lock was free.
bool TakeExclusive(int fd)
{
    constexpr int kLooks = 200;
    for (int look = 0;; ++look) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            return false;
        // A shared lock is refused only by a holder's exclusive one.
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0 || look == kLooks) {
            ::flock(fd, LOCK_UN);
            errno = EWOULDBLOCK;
            return false;
        }
        ::flock(fd, LOCK_UN);
        if (g_betweenLooks)
            g_betweenLooks();
        // Apart in step from another start that looks as this one does.
        ::usleep(useconds_t(200 + 100 * (::getpid() % 7)));
    }
}

} // namespace

void NamedSemaphore::SetBetweenLooksHookForTests(std::function<void()> hook)
{
    g_betweenLooks = std::move(hook);
}

bool NamedSemaphore::Create(const std::string& name)
{
    Release();
    m_error.clear();
    m_warning.clear();
    m_heldElsewhere = false;
    if (!SafeName(name)) {
        m_error = "\"" + name + "\" is not a valid lock name";
        return false;
    }
    // The folders are chosen once: the paths locked are the ones made ready.
    std::string problem;
    const std::vector<TLockFolder> folders = LockFolders(name, &problem);
    // Once the runtime folder's locks are held, every later start with that
    // folder meets this one; a lock that cannot be taken under the home (a
    // file in the way, a home on a file system without locks) only lets a
    // start without it through, which is said, not made a reason to stop.
    bool runtimeHeld = false;
    auto passOver = [&](const std::string& why) {
        if (problem.empty())
            problem = why;
    };
    for (const TLockFolder& where : folders) {
        if (const std::string why = PrepareLockFolder(where); !why.empty()) {
            if (runtimeHeld) {
                passOver(why);
                continue;
            }
            m_error = why;
            Release();
            return false;
        }
        // One lock for each name the session goes by: a later start that knows
        // only one of them (a launcher that dropped WAYLAND_DISPLAY) meets this one.
        for (const std::string& path : LockPathsIn(where.folder, name)) {
            std::string why;
            const int fd = OpenOwnLockFile(path, &why);
            if (fd >= 0 && TakeExclusive(fd)) {
                m_fds.push_back(fd);
                continue;
            }
            const int e = errno;
            const bool held = fd >= 0 && e == EWOULDBLOCK;
            if (fd >= 0) {
                why = held ? "another process holds the lock file " + path
                           : "cannot lock " + path + ": " + std::strerror(e);
                ::close(fd);
            }
            if (runtimeHeld && !held) {
                passOver(why);
                continue;
            }
            m_error = why;
            m_heldElsewhere = held;
            Release();
            return false;
        }
        if (where.kind == LockFolderKind::runtime)
            runtimeHeld = true;
    }
    m_warning = problem;
    m_path = LockPathsIn(folders.front().folder, name).front();
    // A note a killed holder left is not this holder's; whoever finds the lock held learns which
    // process holds it.
    m_address.clear();
    SetNote(std::string());
    return true;
}

void NamedSemaphore::SetNote(const std::string& note)
{
    m_note = note;
    // The holder's id first: a note outlives a holder that was killed, and is
    // then taken for none. The address shares the id's line, where a reader that knows no
    // address finds no holder at all rather than a note it would read as one.
    std::string text = std::to_string(::getpid());
    if (!m_address.empty())
        text += " " + m_address;
    text += "\n" + note;
    for (const int fd : m_fds)
        if (::ftruncate(fd, 0) == 0)
            (void)!::pwrite(fd, text.data(), text.size(), 0);
}

void NamedSemaphore::SetAddress(const std::string& address)
{
    m_address = address.find('\n') == std::string::npos ? address : std::string();
    SetNote(m_note);
}

namespace {

// The lock file at path opened for reading when it is this user's regular file and another
// process holds it; -1 otherwise. A FIFO or a device there must not stop a start: it is opened
// without waiting, and only a regular file is a lock (Create replaces anything else); another
// user's file is none of this user's copies.
int OpenHeldLock(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
    if (own && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return fd;
    ::close(fd);
    return -1;
}

} // namespace

namespace {

// What the holder of the named semaphore wrote in the first lock file it holds: its id, where it
// can be reached and its note. False when nobody holds it, it has not written yet or the process
// is gone.
bool ReadHolder(const std::string& name, long* holder, std::string* note, std::string* address = nullptr)
{
    if (!SafeName(name))
        return false;
    for (const std::string& path : NamedSemaphore::LockPaths(name)) {
        const int fd = OpenHeldLock(path);
        if (fd < 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        ::close(fd);
        if (n <= 0)
            continue;
        const std::string text(buffer, static_cast<size_t>(n));
        const size_t line = text.find('\n');
        const size_t digits = text.find_first_not_of("0123456789");
        if (line == std::string::npos || digits == 0 || digits > 10 ||
            (digits != line && text[digits] != ' '))
            continue;
        const long pid = std::strtol(text.c_str(), nullptr, 10);
        if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM))
            continue;
        *holder = pid;
        *note = text.substr(line + 1);
        if (address)
            *address = digits == line ? std::string() : text.substr(digits + 1, line - digits - 1);
        return true;
    }
    return false;
}

} // namespace

std::string NamedSemaphore::HolderNote(const std::string& name)
{
    long pid = 0;
    std::string note;
    return ReadHolder(name, &pid, &note) ? note : std::string();
}

long NamedSemaphore::HolderProcess(const std::string& name)
{
    long pid = 0;
    std::string note;
    return ReadHolder(name, &pid, &note) ? pid : 0;
}

std::string NamedSemaphore::HolderAddress(const std::string& name)
{
    long pid = 0;
    std::string note, address;
    return ReadHolder(name, &pid, &note, &address) ? address : std::string();
}

void NamedSemaphore::Release()
{
    // The files stay: removing one would let a newcomer lock a fresh inode
    // while a waiting opener still holds the old one.
    for (const int fd : m_fds) {
        (void)!::ftruncate(fd, 0);
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    m_fds.clear();
    m_path.clear();
    m_note.clear();
    m_address.clear();
}

bool NamedSemaphore::Exists(const std::string& name)
{
    if (!SafeName(name))
        return false;
    for (const std::string& path : LockPaths(name)) {
        const int fd = OpenHeldLock(path);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

} // namespace plat
