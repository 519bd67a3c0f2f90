#include "shell/DocumentHandOff.h"

#include "platform/gui/Semaphore.h"
#include "shell/OstrelApp.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kAccepted = "OK\n";
// Only a safety net: the running copy answers as soon as it has read the request.
constexpr int kAnswerWaitMs = 20000;
// Senders waiting for their turn while the running copy is busy.
constexpr int kBacklog = 64;
// How often a later start looks for the socket of a copy that is starting.
constexpr int kStartPollMs = 100;
// How soon accepting is tried again after it failed.
constexpr int kRetryMs = 250;
// Accepted in one go, so that a stream of connections cannot starve the rest
// of the program.
constexpr int kAcceptsPerTurn = 32;

bool PeerIsThisUser(int descriptor)
{
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return false;
    return cred.uid == ::getuid();
}

// Whether a C1 control (U+0080 to U+009F, C2 80 to C2 9F in UTF-8) starts at
// byte i: U+0085 ends a line for some readers.
bool C1ControlAt(const std::string& text, size_t i)
{
    if (static_cast<unsigned char>(text[i]) != 0xC2 || i + 1 >= text.size())
        return false;
    const unsigned char next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next <= 0x9F;
}

constexpr const char* kSocketEnding = ".socket";

// The name the socket is made under before it takes its own.
std::string TemporaryName(const std::string& path)
{
    const size_t ending = std::strlen(kSocketEnding);
    if (path.size() > ending && path.compare(path.size() - ending, ending, kSocketEnding) == 0)
        return path.substr(0, path.size() - ending) + ".new";
    return path + ".new";
}

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The address of the socket at path. A path longer than an address holds (a long temporary,
// runtime or home folder, a long host name in the folder's name) is reached through a descriptor
// of its folder, whose name under /proc is short whatever the folder's is; the descriptor is
// kept while the address is used.
class TSocketAddress {
public:
    TSocketAddress() = default;
    TSocketAddress(const TSocketAddress&) = delete;
    TSocketAddress& operator=(const TSocketAddress&) = delete;
    ~TSocketAddress()
    {
        if (m_folder >= 0)
            ::close(m_folder);
    }
    // False with errno set when the path cannot be made an address.
    bool Set(const std::string& path)
    {
        m_address = sockaddr_un{};
        m_address.sun_family = AF_UNIX;
        std::string reached = path;
        if (path.size() >= sizeof m_address.sun_path) {
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos || slash + 1 == path.size()) {
                errno = ENAMETOOLONG;
                return false;
            }
            const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
            m_folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_folder < 0)
                return false;
            reached = "/proc/self/fd/" + std::to_string(m_folder) + path.substr(slash);
            if (reached.size() >= sizeof m_address.sun_path) {
                errno = ENAMETOOLONG;
                return false;
            }
        }
        std::memcpy(m_address.sun_path, reached.c_str(), reached.size() + 1);
        return true;
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    static socklen_t size() { return sizeof(sockaddr_un); }

private:
    sockaddr_un m_address{};
    int m_folder = -1;
};

// Whether nothing listens on the socket at path: a copy killed in its runtime folder left it.
bool NobodyListensAt(const std::string& path)
{
    TSocketAddress address;
    if (!address.Set(path))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool refused = ::connect(fd, address.get(), address.size()) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

// A name of the socket under the home that leads to the runtime folder of a copy killed there
// (and not known to this one) leaves the socket there behind: a later start that knows the
// runtime folder meets it first. Only a socket of this user under the same name that nobody
// listens on is removed.
void RemoveDeadSocketBehind(const std::string& link)
{
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return;
    const std::string target(buffer, static_cast<size_t>(n));
    if (target[0] != '/' || FileNameOf(target) != FileNameOf(link))
        return;
    struct stat before {};
    if (::lstat(target.c_str(), &before) != 0 || !S_ISSOCK(before.st_mode) || before.st_uid != ::getuid() ||
        !NobodyListensAt(target))
        return;
    // A copy that took the name meanwhile made a socket of its own there.
    struct stat now {};
    if (::lstat(target.c_str(), &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino)
        ::unlink(target.c_str());
}

// Connects to the listening socket at path, waiting at most the answer's time for a copy too
// busy to take the connection at once: the descriptor, or -1 with errno set.
int ConnectTo(const std::string& path)
{
    TSocketAddress address;
    if (!address.Set(path))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Connecting, sending and receiving each wait no longer than this.
    timeval limit{};
    limit.tv_sec = kAnswerWaitMs / 1000;
    limit.tv_usec = (kAnswerWaitMs % 1000) * 1000;
    int result = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (result == 0)
        result = ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while (result == 0) {
        result = ::connect(fd, address.get(), address.size());
        if (result == 0)
            return fd;
        if (errno == EINTR)
            result = 0;
    }
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
}

// False with errno set when the bytes could not all be sent in time.
bool WriteWhole(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

struct CDocumentHandOff::Connection {
    int fd = -1;
    QSocketNotifier* readable = nullptr;
    QTimer* deadline = nullptr;
    std::string request;
};

CDocumentHandOff::CDocumentHandOff(Opener opener, QObject* parent)
    : QObject(parent), m_opener(std::move(opener))
{
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &CDocumentHandOff::OnRetry);
}

CDocumentHandOff::~CDocumentHandOff()
{
    while (!m_connections.empty())
        Drop(m_connections.front().get());
    CloseListener();
}

std::vector<std::string> CDocumentHandOff::SocketPaths()
{
    std::vector<std::string> paths;
    for (std::string path : plat::NamedSemaphore::LockPaths(kZelkSemaphore)) {
        const size_t dot = path.rfind(".lock");
        if (dot != std::string::npos)
            path.erase(dot);
        paths.push_back(path + kSocketEnding);
    }
    return paths;
}

std::string CDocumentHandOff::SocketPath()
{
    return SocketPaths().front();
}

bool CDocumentHandOff::Listen(std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    CloseListener();
    const std::vector<std::string> paths = SocketPaths();
    const std::string& path = paths.front();
    // The socket is made under another name and takes its own once it listens: a later start
    // that finds it there can connect at once.
    const std::string made = TemporaryName(path);
    TSocketAddress address;
    if (!address.Set(made))
        return fail("the socket path " + made + " cannot be made an address: " + std::strerror(errno));
    // The caller holds the locks, so a socket there is one a crashed copy left;
    // anything else there is not ours to remove.
    std::vector<std::string> old = paths;
    old.push_back(made);
    for (const std::string& p : old) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode) && !S_ISLNK(st.st_mode))
                return fail(p + " is in the way of the socket");
            if (S_ISLNK(st.st_mode))
                RemoveDeadSocketBehind(p);
            ::unlink(p.c_str());
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(std::string("cannot make a socket: ") + std::strerror(errno));
    // The folder is the user's own; the mode keeps the socket so where it is not.
    if (::bind(fd, address.get(), address.size()) != 0 || ::chmod(made.c_str(), 0600) != 0 ||
        ::listen(fd, kBacklog) != 0 || ::rename(made.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        ::unlink(made.c_str());
        return fail("cannot listen on " + path + ": " + why);
    }
    // The session's other names reach the same socket: a later start that
    // knows only one of them still hands its document over.
    // A name in a folder on another file system (the runtime folder and the
    // home) is a symbolic link to it.
    for (size_t i = 1; i < paths.size(); ++i) {
        if (::link(path.c_str(), paths[i].c_str()) == 0 ||
            (errno == EXDEV && ::symlink(path.c_str(), paths[i].c_str()) == 0))
            continue;
        // A lock folder that could not be made (the one under the home, beside a runtime
        // folder) holds no lock, and so no name of the socket.
        if (errno != ENOENT) {
            const std::string why = std::strerror(errno);
            for (size_t j = 0; j < i; ++j)
                ::unlink(paths[j].c_str());
            ::close(fd);
            return fail("cannot link " + paths[i] + " to the socket: " + why);
        }
    }
    m_listenFd = fd;
    m_listenPaths = paths;
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &CDocumentHandOff::OnAcceptable);
    return true;
}

void CDocumentHandOff::CloseListener()
{
    if (m_acceptNotifier) {
        m_acceptNotifier->setEnabled(false);
        m_acceptNotifier->deleteLater();
        m_acceptNotifier = nullptr;
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        for (const std::string& path : m_listenPaths)
            ::unlink(path.c_str());
        m_listenPaths.clear();
    }
}

void CDocumentHandOff::OnRetry()
{
    if (m_listenAgain || m_listenFd < 0) {
        if (Listen(nullptr))
            m_listenAgain = false;
        else
            m_retry->start(kRetryMs);
        return;
    }
    m_acceptNotifier->setEnabled(true);
}

void CDocumentHandOff::OnAcceptable()
{
    for (int turn = 0; turn < kAcceptsPerTurn && m_listenFd >= 0; ++turn) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int e = errno;
            if (e == EINTR || e == ECONNABORTED)
                continue;
            if (e == EAGAIN || e == EWOULDBLOCK)
                return;
            const bool outOfResources = e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
            // Someone is waiting, so the oldest unfinished request makes room.
            if (outOfResources && !m_connections.empty()) {
                Drop(m_connections.front().get());
                continue;
            }
            // Nothing of ours to give back, or the socket itself failed: pause
            // (the waiting senders stay queued) and try again, on a new socket
            // when this one is broken.
            m_listenAgain = !outOfResources;
            m_acceptNotifier->setEnabled(false);
            if (m_listenAgain)
                CloseListener();
            m_retry->start(kRetryMs);
            return;
        }
        // The socket's folder is the user's own, but its mode is not all that guards it.
        if (!PeerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        if (m_connections.size() >= kMaxConnections)
            Drop(m_connections.front().get());
        auto owned = std::make_unique<Connection>();
        Connection* c = owned.get();
        c->fd = fd;
        c->readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(c->readable, &QSocketNotifier::activated, this, [this, c] { OnReadable(c); });
        c->deadline = new QTimer(this);
        c->deadline->setSingleShot(true);
        connect(c->deadline, &QTimer::timeout, this, [this, c] { Drop(c); });
        c->deadline->start(kRequestTimeMs);
        m_connections.push_back(std::move(owned));
        // A sender writes right after connecting: most requests are already here.
        OnReadable(c);
    }
}

void CDocumentHandOff::Drop(Connection* connection)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() != connection)
            continue;
        // The notifier and the timer may be inside their own signals.
        connection->readable->setEnabled(false);
        connection->readable->deleteLater();
        connection->deadline->stop();
        connection->deadline->deleteLater();
        ::close(connection->fd);
        m_connections.erase(it);
        return;
    }
}

void CDocumentHandOff::OnReadable(Connection* c)
{
    bool ended = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(c->fd, buffer, sizeof buffer);
        if (n > 0) {
            c->request.append(buffer, static_cast<size_t>(n));
            if (c->request.size() > kMaxBytes) {
                Drop(c);
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    const std::string& request = c->request;
    const bool whole = !request.empty() && (request[0] == '\n' || request.find("\n\n") != std::string::npos);
    if (!whole) {
        if (ended)
            Drop(c);
        return; // more to come, within the time limit
    }
    std::vector<std::string> paths;
    if (!ParseRequest(request, &paths)) {
        Drop(c);
        return;
    }
    // Three bytes always fit a fresh socket's buffer.
    const ssize_t sent = ::send(c->fd, kAccepted, std::strlen(kAccepted), MSG_NOSIGNAL);
    Drop(c);
    if (sent != static_cast<ssize_t>(std::strlen(kAccepted)))
        return; // the sender is gone and will say it was not taken
    // Opening may ask questions in modal boxes: not inside the socket's signal.
    QTimer::singleShot(0, this, [this, paths] {
        if (m_opener)
            m_opener(paths);
    });
}

std::string CDocumentHandOff::Shown(const std::string& path)
{
    std::string out;
    auto escape = [&out](const char* format, unsigned value) {
        char hex[12];
        std::snprintf(hex, sizeof hex, format, value);
        out += hex;
    };
    for (size_t i = 0; i < path.size();) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\n') {
            out += "\\n";
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            escape("\\x%02X", c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A character of UTF-8 whole, or each byte that is none (0x9B alone starts a control
        // sequence on a terminal of 8-bit controls). Bytes 0xF5 to 0xFF lead no character: taken
        // for one, they would carry the bytes after them through raw.
        const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                              : c >= 0xE0 && c <= 0xEF ? 3
                              : c >= 0xF0 && c <= 0xF4 ? 4
                                                       : 0;
        unsigned code = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
        bool whole = length > 0 && i + length <= path.size();
        for (size_t k = 1; whole && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(path[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        whole = whole && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
                !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
        if (!whole) {
            escape("\\x%02X", c);
            ++i;
            continue;
        }
        // C1 controls and the line and paragraph separators break or steer a line; the
        // bidirectional embeddings, overrides and isolates reorder what follows them, so that a
        // name reads as another.
        if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
            (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069))
            escape("\\u%04X", code);
        else
            out.append(path, i, length);
        i += length;
    }
    return out;
}

bool CDocumentHandOff::CanHandOver(const std::string& path, std::string* why)
{
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = "the document name \"" + Shown(path) + "\" " + reason;
        return false;
    };
    if (path.empty() || path[0] != '/')
        return fail("is not an absolute path");
    if (path.size() > kMaxPathBytes)
        return fail("is longer than a path may be");
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\n')
            return fail("holds a line feed, which cannot be handed over");
        if (c < 0x20 || c == 0x7F || C1ControlAt(path, i))
            return fail("holds a control character, which cannot be handed over");
    }
    return true;
}

bool CDocumentHandOff::ParseRequest(const std::string& request, std::vector<std::string>* paths)
{
    paths->clear();
    if (request.size() > kMaxBytes)
        return false;
    size_t start = 0;
    while (start < request.size()) {
        const size_t end = request.find('\n', start);
        if (end == std::string::npos)
            return false;
        if (end == start)
            return end + 1 == request.size() && !paths->empty();
        const std::string path = request.substr(start, end - start);
        if (!CanHandOver(path, nullptr) || paths->size() == kMaxPaths)
            return false;
        paths->push_back(path);
        start = end + 1;
    }
    return false;
}

bool CDocumentHandOff::Send(const std::vector<std::string>& paths, std::string* error, int startWaitMs,
                            bool* copyEnded)
{
    if (copyEnded)
        *copyEnded = false;
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (paths.empty() || paths.size() > kMaxPaths)
        return fail("no more than " + std::to_string(kMaxPaths) + " documents can be handed over at once");
    // Each name on its own: once joined, a line feed inside one would read as
    // two names, and the running copy would open a file nobody named.
    std::string request;
    for (const std::string& p : paths) {
        std::string why;
        if (!CanHandOver(p, &why))
            return fail(why);
        request += p + "\n";
    }
    request += "\n";
    std::vector<std::string> checked;
    if (!ParseRequest(request, &checked) || checked != paths)
        return fail("the documents' paths cannot be handed over");
    // Only to a copy of this user: another user's socket would learn the
    // paths. The running copy listens under each name of the session it
    // knows; this start may know fewer, and a name may be a socket a killed
    // copy left. A copy that has just taken the lock listens only once it has
    // started: it is waited for a while, so long as it holds the lock.
    std::string unreachable;
    int fd = -1;
    auto reachAny = [&] {
        for (const std::string& candidate : SocketPaths()) {
            struct stat st {};
            if (::lstat(candidate.c_str(), &st) != 0 || st.st_uid != ::getuid())
                continue;
            // A link of this user (in a folder of this user) leads to the running copy's socket only
            // when what it leads to is a socket of this user too.
            if (S_ISLNK(st.st_mode) && (::stat(candidate.c_str(), &st) != 0 || st.st_uid != ::getuid()))
                continue;
            if (!S_ISSOCK(st.st_mode))
                continue;
            fd = ConnectTo(candidate);
            if (fd >= 0)
                return true;
            // Nobody listening is what a start or a killed copy leaves, and a name too long for
            // an address is a link to one that is not; anything else is said.
            if (errno != ECONNREFUSED && errno != ENOENT && errno != ENAMETOOLONG)
                unreachable = std::strerror(errno);
        }
        return false;
    };
    const auto started = std::chrono::steady_clock::now();
    while (!reachAny()) {
        if (!unreachable.empty())
            return fail("the running copy cannot be reached: " + unreachable);
        if (!plat::NamedSemaphore::Exists(kZelkSemaphore)) {
            if (copyEnded)
                *copyEnded = true;
            return fail("the running copy ended before it took the documents");
        }
        if (const std::string note = plat::NamedSemaphore::HolderNote(kZelkSemaphore); !note.empty())
            return fail("the running copy takes no documents: " + note);
        if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(startWaitMs))
            return fail("the running copy is still starting and takes no documents yet (no socket of this "
                        "user listens at " +
                        SocketPath() + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
    }
    const bool written = WriteWhole(fd, request);
    const int writeError = errno;
    std::string answer;
    char buffer[8];
    while (written && answer.size() < std::strlen(kAccepted)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!written)
        return fail(std::string("the documents could not be handed over: ") + std::strerror(writeError));
    if (answer != kAccepted)
        return fail("the running copy did not take the documents");
    return true;
}
