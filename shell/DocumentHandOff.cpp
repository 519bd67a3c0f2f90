#include "shell/DocumentHandOff.h"

#include "platform/gui/Semaphore.h"
#include "shell/OstrelApp.h"

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAccepted = "OK\n";
// Senders waiting for their turn while the running copy is busy.
constexpr int kBacklog = 64;
// How often a later start looks again at a copy it waits for.
constexpr int kStartPollMs = 100;
// How long a later start waits for the copy to open its document before it says so: most are
// open well before.
constexpr int kTellOpeningMs = 1000;
// How long a copy that says where it listens may be unreachable there before a later start gives
// up on it: a copy makes its socket anew a moment after it broke.
constexpr int kUnreachableMs = 1000;
// How soon accepting is tried again after it failed.
constexpr int kRetryMs = 250;
// Accepted in one go, so that a stream of connections cannot starve the requests already there.
constexpr int kAcceptsPerTurn = 32;
// A copy that stays may drop a request now and then (a flood of connections pushes the oldest
// out); one that drops every request takes none.
constexpr int kMaxDrops = 3;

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

// Makes the listening socket under its first name and gives it the others; false with the reason
// when it cannot.
bool MakeSocket(const std::vector<std::string>& paths, int* listening, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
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
    *listening = fd;
    return true;
}

void CloseSocket(int* listening, const std::vector<std::string>& paths)
{
    if (*listening < 0)
        return;
    ::close(*listening);
    *listening = -1;
    for (const std::string& path : paths)
        ::unlink(path.c_str());
}

// How an attempt to reach the running copy's socket ended.
enum class Reached { connected, busy, nobody };

// Connects to the listening socket at path. A copy whose queue of senders is full (stopped, or
// flooded) is busy: the attempt gives up after a moment, so that the caller can look at it.
Reached ConnectTo(const std::string& path, int* connected)
{
    *connected = -1;
    TSocketAddress address;
    if (!address.Set(path))
        return Reached::nobody;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Reached::nobody;
    timeval limit{};
    limit.tv_usec = kStartPollMs * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0) {
        int result;
        do
            result = ::connect(fd, address.get(), address.size());
        while (result != 0 && errno == EINTR);
        if (result == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            *connected = fd;
            return Reached::connected;
        }
    }
    const int e = errno;
    ::close(fd);
    errno = e;
    return e == EAGAIN || e == ETIMEDOUT ? Reached::busy : Reached::nobody;
}

enum class Exchanged { taken, dropped, gaveUp };

// Sends the request on the connection and reads the answer. Whenever nothing moves for a while,
// keepWaiting(sent) says whether to go on; sent tells that the whole request is with the copy.
template <typename KeepWaiting>
Exchanged Exchange(int fd, const std::string& request, KeepWaiting keepWaiting)
{
    size_t done = 0;
    std::string answer;
    for (;;) {
        const bool writing = done < request.size();
        pollfd p{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, kStartPollMs);
        if (n < 0 && errno != EINTR)
            return Exchanged::dropped;
        if (n <= 0) {
            if (!keepWaiting(!writing))
                return Exchanged::gaveUp;
            continue;
        }
        if (writing) {
            const ssize_t w =
                ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return Exchanged::dropped;
            if (w > 0)
                done += static_cast<size_t>(w);
            continue;
        }
        char buffer[8];
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return Exchanged::dropped;
        if (r > 0) {
            answer.append(buffer, static_cast<size_t>(r));
            if (answer.size() >= std::strlen(kAccepted))
                return answer == kAccepted ? Exchanged::taken : Exchanged::dropped;
        }
    }
}

// Whether the sender on a connection whose request was read still waits for the answer.
bool SenderWaits(int connection)
{
    char byte;
    const ssize_t n = ::recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// What keeps a later start from the running copy's socket at path, as a person reads it after the
// path; empty when nothing does.
std::string WhyUnreachable(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "was removed" : std::string(": ") + std::strerror(errno);
    if (st.st_uid != ::getuid())
        return "is another user's";
    if (S_ISLNK(st.st_mode) &&
        (::stat(path.c_str(), &st) != 0 || st.st_uid != ::getuid() || !S_ISSOCK(st.st_mode)))
        return "is a link that leads to no socket of this user";
    if (!S_ISSOCK(st.st_mode))
        return "is no socket";
    int fd = -1;
    const Reached reached = ConnectTo(path, &fd);
    if (fd >= 0)
        ::close(fd);
    if (reached != Reached::nobody)
        return std::string();
    return errno == ECONNREFUSED ? "is a socket nobody listens on" : std::string(": ") + std::strerror(errno);
}

// Whether the process is stopped: at a terminal (Ctrl+Z), by a stop signal or by a tracer.
bool IsStopped(long pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return false;
    // "pid (name) state ...": the name may hold anything, a parenthesis too.
    const std::string text(buffer, static_cast<size_t>(n));
    const size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size())
        return false;
    return text[end + 2] == 'T' || text[end + 2] == 't';
}

} // namespace

// The socket and the connections, served on a thread of their own. The thread touches nothing of
// the window: what it takes goes to the owner's queue.
class CDocumentHandOff::Listener {
public:
    Listener(CDocumentHandOff* owner, std::vector<std::string> paths)
        : m_owner(owner), m_paths(std::move(paths))
    {
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener()
    {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            (void)!::write(m_wake, &one, sizeof one);
            m_thread.join();
        }
        for (const Connection& c : m_connections)
            ::close(c.fd);
        CloseSocket(&m_listenFd, m_paths);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    bool Start(std::string* error)
    {
        if (!MakeSocket(m_paths, &m_listenFd, error))
            return false;
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0) {
            *error = std::string("cannot make the hand-off's wake-up: ") + std::strerror(errno);
            return false;
        }
        // The end signals are their own thread's to take: this thread never runs a handler.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error& e) {
            *error = std::string("cannot start the hand-off's thread: ") + e.what();
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return m_thread.joinable();
    }

private:
    struct Connection {
        int fd = -1;
        Clock::time_point deadline;
        std::string request;
    };

    void Run()
    {
        std::vector<pollfd> polled;
        std::vector<int> readable;
        for (;;) {
            polled.clear();
            polled.push_back({m_wake, POLLIN, 0});
            const bool accepting = m_listenFd >= 0 && !m_paused;
            if (accepting)
                polled.push_back({m_listenFd, POLLIN, 0});
            Clock::time_point next = Clock::time_point::max();
            if (m_paused)
                next = m_retryAt;
            for (const Connection& c : m_connections) {
                polled.push_back({c.fd, POLLIN, 0});
                next = std::min(next, c.deadline);
            }
            int timeout = -1;
            if (next != Clock::time_point::max()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<int64_t>(left + 1, 0, INT_MAX));
            }
            const int n = ::poll(polled.data(), polled.size(), timeout);
            if (n < 0 && errno != EINTR) {
                // Out of memory for the poll itself: as a pause.
                std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
                continue;
            }
            if (n > 0 && polled[0].revents != 0)
                return;
            readable.clear();
            for (size_t i = accepting ? 2 : 1; n > 0 && i < polled.size(); ++i)
                if (polled[i].revents != 0)
                    readable.push_back(polled[i].fd);
            for (const int fd : readable)
                Read(fd);
            const Clock::time_point now = Clock::now();
            for (size_t i = 0; i < m_connections.size();) {
                if (m_connections[i].deadline <= now)
                    Drop(m_connections[i].fd);
                else
                    ++i;
            }
            if (m_paused && now >= m_retryAt) {
                m_paused = false;
                // A broken socket gives way to a new one.
                if (m_listenFd < 0 && !MakeSocket(m_paths, &m_listenFd, nullptr))
                    Pause();
            }
            if (accepting && n > 0 && polled[1].revents != 0)
                Accept();
        }
    }

    void Pause()
    {
        m_paused = true;
        m_retryAt = Clock::now() + std::chrono::milliseconds(kRetryMs);
    }

    void Accept()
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
                    Drop(m_connections.front().fd);
                    continue;
                }
                // Nothing of ours to give back, or the socket itself failed: pause (the waiting
                // senders stay queued) and try again, on a new socket when this one is broken.
                if (!outOfResources)
                    CloseSocket(&m_listenFd, m_paths);
                Pause();
                return;
            }
            // The socket's folder is the user's own, but its mode is not all that guards it.
            if (!PeerIsThisUser(fd)) {
                ::close(fd);
                continue;
            }
            if (m_connections.size() >= kMaxConnections)
                Drop(m_connections.front().fd);
            m_connections.push_back({fd, Clock::now() + std::chrono::milliseconds(kRequestTimeMs), {}});
            // A sender writes right after connecting: most requests are already here.
            Read(fd);
        }
    }

    void Drop(int fd)
    {
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
            if (it->fd == fd) {
                ::close(fd);
                m_connections.erase(it);
                return;
            }
    }

    void Read(int fd)
    {
        auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                  [fd](const Connection& c) { return c.fd == fd; });
        if (found == m_connections.end())
            return;
        std::string& request = found->request;
        bool ended = false;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                request.append(buffer, static_cast<size_t>(n));
                if (request.size() > kMaxBytes) {
                    Drop(fd);
                    return;
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        const bool whole =
            !request.empty() && (request[0] == '\n' || request.find("\n\n") != std::string::npos);
        if (!whole) {
            if (ended)
                Drop(fd);
            return; // more to come, within the time limit
        }
        std::vector<std::string> paths;
        // A sender that is gone has said its documents were not handed over.
        if (ended || !ParseRequest(request, &paths)) {
            Drop(fd);
            return;
        }
        // The sender is answered from where its documents are opened, once they are: the
        // connection leaves this thread, and with it the request's time limit.
        m_connections.erase(found);
        m_owner->Take(std::move(paths), fd);
    }

    CDocumentHandOff* const m_owner;
    const std::vector<std::string> m_paths;
    int m_listenFd = -1;
    int m_wake = -1;
    bool m_paused = false;
    Clock::time_point m_retryAt;
    std::vector<Connection> m_connections; // oldest first
    std::thread m_thread;
};

CDocumentHandOff::CDocumentHandOff(Opener opener, QObject* parent)
    : QObject(parent), m_opener(std::move(opener))
{
}

CDocumentHandOff::~CDocumentHandOff()
{
    // The thread is gone before the object: nothing is posted to it any more.
    Stop();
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
    Stop();
    auto listener = std::make_unique<Listener>(this, SocketPaths());
    std::string why;
    if (!listener->Start(&why)) {
        if (error)
            *error = why;
        return false;
    }
    m_listener = std::move(listener);
    return true;
}

void CDocumentHandOff::Stop()
{
    m_listener.reset();
    GiveBackTaken();
}

void CDocumentHandOff::GiveBackTaken()
{
    std::lock_guard<std::mutex> lock(m_takenMutex);
    for (const Taken& taken : m_taken)
        ::close(taken.connection);
    m_taken.clear();
}

void CDocumentHandOff::HoldOpening(bool hold)
{
    m_held = hold;
    if (!hold)
        QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
}

void CDocumentHandOff::Take(std::vector<std::string> paths, int connection)
{
    {
        std::lock_guard<std::mutex> lock(m_takenMutex);
        m_taken.push_back({std::move(paths), connection});
    }
    // Opening may ask questions in modal boxes: from the window thread's event loop. Queued by
    // name, as the animation player's thread asks for its repaints: the thread sanitizer cannot
    // see Qt's lock around a queued call, and knows that one as Qt's own.
    QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
}

void CDocumentHandOff::Deliver()
{
    // A box of one opening runs the event loop: the next documents wait for it, in their order.
    if (m_held || m_delivering)
        return;
    m_delivering = true;
    for (;;) {
        Taken taken;
        {
            std::lock_guard<std::mutex> lock(m_takenMutex);
            if (m_taken.empty())
                break;
            taken = std::move(m_taken.front());
            m_taken.pop_front();
        }
        // A sender that gave up waiting has said its documents were not handed over: opening them
        // now would go against what it said.
        if (!SenderWaits(taken.connection)) {
            ::close(taken.connection);
            continue;
        }
        if (!m_opener || !m_opener(taken.paths)) {
            ::close(taken.connection);
            // Turned away, later starts would come back while the copy ends: they find no socket
            // and wait for the lock instead.
            Stop();
            break;
        }
        // Three bytes always fit a socket's buffer the copy has never written to; a sender gone
        // meanwhile learns nothing, and its user sees the documents open here.
        (void)!::send(taken.connection, kAccepted, std::strlen(kAccepted), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(taken.connection);
        if (m_held)
            break;
    }
    m_delivering = false;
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
                            bool* copyEnded, const Teller& tell)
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
    // copy left.
    std::string unreachable;
    auto reachAny = [&](int* fd) {
        Reached reached = Reached::nobody;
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
            const Reached r = ConnectTo(candidate, fd);
            if (r == Reached::connected)
                return r;
            if (r == Reached::busy) {
                reached = r;
                continue;
            }
            // Nobody listening is what a start or a killed copy leaves, and a name too long for
            // an address is a link to one that is not; anything else is said.
            if (errno != ECONNREFUSED && errno != ENOENT && errno != ENAMETOOLONG)
                unreachable = std::strerror(errno);
        }
        return reached;
    };

    // The copy that holds the lock is waited for as long as it runs: it listens a moment after it
    // took the lock, takes requests on a thread of its own and answers once it has opened the
    // documents, after its own start and any box before them. The wait ends when it has ended (and
    // this start may become the copy), when it says it takes no documents or listens where this
    // start cannot reach it, or, against a copy that never listens or stays stopped, after
    // startWaitMs.
    enum class Waiting { unanswered, busy, sending, opening };
    const auto started = Clock::now();
    Clock::time_point sentAt, unreachableSince;
    bool toldStarting = false, toldStopped = false, toldOpening = false, unreachableSeen = false;
    int drops = 0;
    std::string why;
    auto keepWaiting = [&](Waiting waiting) {
        if (!plat::NamedSemaphore::Exists(kZelkSemaphore)) {
            if (copyEnded)
                *copyEnded = true;
            why = "the running copy ended before it took the documents";
            return false;
        }
        if (const std::string note = plat::NamedSemaphore::HolderNote(kZelkSemaphore); !note.empty()) {
            why = "the running copy takes no documents: " + note;
            return false;
        }
        const long pid = plat::NamedSemaphore::HolderProcess(kZelkSemaphore);
        const bool stopped = pid > 0 && IsStopped(pid);
        const std::string copy = pid > 0 ? "the running copy (process " + std::to_string(pid) + ")"
                                         : std::string("the running copy");
        const auto now = Clock::now();
        // A copy that says where it listens and is reached under none of the names this start
        // knows (removed, or replaced) will not be, however long this start waits. A moment is
        // allowed for the copy to make its socket anew after it broke.
        const std::string address = waiting == Waiting::unanswered
                                        ? plat::NamedSemaphore::HolderAddress(kZelkSemaphore)
                                        : std::string();
        if (address.empty()) {
            unreachableSeen = false;
        } else if (!unreachableSeen) {
            unreachableSeen = true;
            unreachableSince = now;
        } else if (now - unreachableSince >= std::chrono::milliseconds(kUnreachableMs)) {
            std::string names;
            for (const std::string& name : SocketPaths()) {
                const std::string reason = WhyUnreachable(name);
                if (reason.empty())
                    return true; // reached meanwhile: the next attempt connects
                names += (names.empty() ? "" : "; ") + name + (reason[0] == ':' ? "" : " ") + reason;
            }
            why = copy + " listens at " + address + ", which this start cannot reach: " + names;
            return false;
        }
        if (stopped && !toldStopped) {
            toldStopped = true;
            if (tell)
                tell(copy +
                     " is stopped (Ctrl+Z at its terminal, or a stop signal): it takes the document once "
                     "it goes on (fg at its terminal, or kill -CONT " +
                     std::to_string(pid) + ")");
        } else if (!stopped && waiting == Waiting::opening && !toldOpening &&
                   now - sentAt >= std::chrono::milliseconds(kTellOpeningMs)) {
            toldOpening = true;
            if (tell)
                tell("waiting for " + copy + " to open the document");
        } else if (!stopped && waiting == Waiting::unanswered && address.empty() && drops == 0 &&
                   !toldStarting) {
            toldStarting = true;
            if (tell)
                tell("waiting for " + copy + " to finish starting");
        }
        // A copy that runs and has the request opens it once its window is free, however long a
        // box of its user keeps it.
        if (waiting == Waiting::opening && !stopped)
            return true;
        if (now - started < std::chrono::milliseconds(startWaitMs))
            return true;
        if (stopped)
            why = copy + " is stopped and took no documents";
        else if (waiting != Waiting::unanswered)
            why = "the running copy did not take the documents";
        else
            why = "the running copy is still starting and takes no documents yet (no socket of this user "
                  "listens at " +
                  SocketPath() + ")";
        return false;
    };
    for (;;) {
        int fd = -1;
        const Reached reached = reachAny(&fd);
        if (reached != Reached::connected) {
            if (reached == Reached::nobody && !unreachable.empty())
                return fail("the running copy cannot be reached: " + unreachable);
            if (!keepWaiting(reached == Reached::busy ? Waiting::busy : Waiting::unanswered))
                return fail(why);
            std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
            continue;
        }
        bool sent = false;
        const Exchanged exchanged = Exchange(fd, request, [&](bool whole) {
            if (whole && !sent) {
                sent = true;
                sentAt = Clock::now();
            }
            return keepWaiting(whole ? Waiting::opening : Waiting::sending);
        });
        ::close(fd);
        if (exchanged == Exchanged::taken)
            return true;
        if (exchanged == Exchanged::gaveUp)
            return fail(why);
        // The connection ended unanswered: the copy ended, or gave the request back as it ends, or
        // pushed this request out among many.
        ++drops;
        if (!keepWaiting(Waiting::unanswered))
            return fail(why);
        if (drops > kMaxDrops)
            return fail("the running copy did not take the documents");
        std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
    }
}
