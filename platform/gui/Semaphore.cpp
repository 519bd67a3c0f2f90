#include "platform/gui/Semaphore.h"

#include "platform/base/FileSystem.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

SessionIdentity CurrentSession()
{
    if (const std::string wayland = Environment("WAYLAND_DISPLAY"); !wayland.empty())
        return {"wayland-" + FileNamePart(wayland), "Wayland display " + OnOneLine(wayland)};
    if (const std::string x = Environment("DISPLAY"); !x.empty()) {
        const std::string server = ServerOfDisplay(x);
        return {"x11-" + FileNamePart(server), "display " + OnOneLine(server)};
    }
    if (const std::string login = Environment("XDG_SESSION_ID"); !login.empty())
        return {"login-" + FileNamePart(login), "login session " + OnOneLine(login)};
    return {"", "no graphical session"};
}

std::string NamedSemaphore::LockPath(const std::string& name)
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = dir && *dir ? std::string(dir) : SharedFolderOfUser();
    const std::string session = CurrentSession().key;
    return folder + "/" + name + (session.empty() ? "" : "@" + session) + ".lock";
}

NamedSemaphore::~NamedSemaphore()
{
    Release();
}

bool NamedSemaphore::Create(const std::string& name)
{
    Release();
    m_error.clear();
    if (!SafeName(name)) {
        m_error = "\"" + name + "\" is not a valid lock name";
        return false;
    }
    const std::string path = LockPath(name);
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!(dir && *dir)) {
        m_error = PrepareUserFolder(path.substr(0, path.rfind('/')));
        if (!m_error.empty())
            return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno == EWOULDBLOCK ? "another process holds the lock file " + path
                                       : "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void NamedSemaphore::Release()
{
    if (m_fd < 0)
        return;
    // The file stays: removing it would let a newcomer lock a fresh inode
    // while a waiting opener still holds the old one.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

bool NamedSemaphore::Exists(const std::string& name)
{
    if (!SafeName(name))
        return false;
    const int fd = ::open(LockPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace plat
