/*
 * Drives one TCP connection through its life: Connect opens and configures m_fd, StartTls may then
 * lay a GnuTLS session over it, and Send and Receive go through that session whenever m_tls is
 * set. Close takes down both and leaves the object ready for another Connect. Failed system and
 * GnuTLS calls leave their text in m_error, while m_timedOut sets a wait that ran out apart from
 * other failures.
 */
#include "platform/base/Socket.h"

#include "platform/base/TlsLibrary.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace plat {

// Owns the session and its credentials from the moment each is allocated, so an early return from
// StartTls frees whatever was already made.
struct StreamSocket::Tls {
    explicit Tls(const TlsLibrary* library) : lib(library) {}
    const TlsLibrary* lib;
    gnutls_session_t session = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    ~Tls()
    {
        // The session goes first because it still refers to the credentials, which GnuTLS does not
        // copy into it.
        if (session)
            lib->deinit(session);
        if (credentials)
            lib->certificate_free_credentials(credentials);
    }
};

StreamSocket::StreamSocket() = default;

StreamSocket::~StreamSocket()
{
    Close();
}

void StreamSocket::SetTimeout(int milliseconds)
{
    // Connect copies this value into the socket options, so a change on an open connection reaches
    // StartTls and the deadline in Receive, but those options only at the next Connect.
    m_timeoutMs = milliseconds > 0 ? milliseconds : 30000;
}

void StreamSocket::Close()
{
    // The closing alert needs the descriptor still open, so it precedes close; GNUTLS_SHUT_WR
    // sends it without waiting for the peer's own.
    if (m_tls && m_fd >= 0)
        m_tls->lib->bye(m_tls->session, GNUTLS_SHUT_WR);
    m_tls.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Any poll event counts as ready, errors and hang-ups included, so the caller must still ask how
// the operation ended. An interrupted poll starts again with the full time-out.
bool StreamSocket::WaitFor(bool writable)
{
    pollfd p{m_fd, static_cast<short>(writable ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int r = ::poll(&p, 1, m_timeoutMs);
        if (r > 0)
            return true;
        if (r == 0) {
            m_timedOut = true;
            m_error = "timed out";
            return false;
        }
        if (errno != EINTR) {
            m_error = std::strerror(errno);
            return false;
        }
    }
}

// Tries the addresses in the resolver's order, each with a time-out of its own: three silent ones
// at 30000 ms take about 90 seconds.
bool StreamSocket::Connect(const std::string& host, int port)
{
    Close();
    m_timedOut = false;
    if (host.empty() || port <= 0 || port > 65535) {
        m_error = "no server or port";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        m_error = gai_strerror(rc);
        return false;
    }
    for (addrinfo* a = list; a; a = a->ai_next) {
        m_fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (m_fd < 0) {
            m_error = std::strerror(errno);
            continue;
        }
        // Non-blocking mode lets connect return at once, so that WaitFor can limit the wait; the
        // saved flags bring blocking mode back on success.
        const int flags = ::fcntl(m_fd, F_GETFL);
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
        bool ok = ::connect(m_fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS && WaitFor(true)) {
            // Writable only means that the attempt has ended; SO_ERROR holds its result, 0 when
            // connected.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
            ok = err == 0;
            if (!ok)
                m_error = std::strerror(err);
        } else if (!ok && errno != EINPROGRESS) {
            m_error = std::strerror(errno);
        }
        if (ok) {
            ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
            // Bounds every blocking call, TLS records included.
            timeval tv{m_timeoutMs / 1000, (m_timeoutMs % 1000) * 1000};
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            // Without this, small writes could be held back until earlier data is acknowledged.
            int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::freeaddrinfo(list);
            // An earlier address may have run out of time in WaitFor and set this.
            m_timedOut = false;
            return true;
        }
        ::close(m_fd);
        m_fd = -1;
    }
    ::freeaddrinfo(list);
    return false;
}

// Loops because one call may take only part of the data. After a failure the result counts the
// bytes already handed over, and without a connection it is 0.
size_t StreamSocket::Send(const char* data, size_t size)
{
    m_timedOut = false;
    size_t sent = 0;
    while (m_fd >= 0 && sent < size) {
        ssize_t n;
        if (m_tls) {
            n = m_tls->lib->record_send(m_tls->session, data + sent, size - sent);
            // sent has not moved, so the retry passes the same data and size, as GnuTLS requires.
            if (n == GNUTLS_E_INTERRUPTED)
                continue;
            if (n == GNUTLS_E_AGAIN) {
                m_timedOut = true;
                m_error = "timed out";
                break;
            }
            if (n < 0) {
                m_error = m_tls->lib->error_text(static_cast<int>(n));
                break;
            }
        } else {
            // MSG_NOSIGNAL makes a write to a broken connection fail with EPIPE instead of raising
            // SIGPIPE, which by default ends the process.
            n = ::send(m_fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // On this blocking socket EAGAIN means that SO_SNDTIMEO ran out.
                m_timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
                m_error = m_timedOut ? "timed out" : std::strerror(errno);
                break;
            }
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

// A result of 0 has two meanings that only m_timedOut separates: false when the peer closed, true
// when no data came in time.
long StreamSocket::Receive(char* buffer, size_t capacity)
{
    m_timedOut = false;
    if (m_fd < 0 || capacity == 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    for (;;) {
        if (m_tls) {
            const ssize_t n = m_tls->lib->record_recv(m_tls->session, buffer, capacity);
            if (n >= 0)
                return static_cast<long>(n);
            // A record that carried no data (a TLS 1.3 session ticket) also
            // answers "again": go on waiting for data until the time is up.
            if (n == GNUTLS_E_INTERRUPTED ||
                (n == GNUTLS_E_AGAIN && std::chrono::steady_clock::now() < deadline))
                continue;
            if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_TIMEDOUT) {
                m_timedOut = true;
                m_error = "timed out";
                return 0;
            }
            m_error = m_tls->lib->error_text(static_cast<int>(n));
            return -1;
        }
        const ssize_t n = ::recv(m_fd, buffer, capacity, 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_timedOut = true;
            m_error = "timed out";
            return 0;
        }
        m_error = std::strerror(errno);
        return -1;
    }
}

// The session stays in a local until the handshake succeeds, so a failure leaves IsTls false and
// the TCP connection open.
bool StreamSocket::StartTls(const std::string& serverName, const std::string& caFile)
{
    if (m_fd < 0 || m_tls)
        return false;
    const TlsLibrary* lib = GnuTls(&m_error);
    if (!lib)
        return false;
    auto tls = std::make_unique<Tls>(lib);
    int rc = lib->certificate_allocate_credentials(&tls->credentials);
    if (rc >= 0)
        rc = caFile.empty() ? lib->certificate_set_x509_system_trust(tls->credentials)
                            : lib->certificate_set_x509_trust_file(tls->credentials, caFile.c_str(),
                                                                   GNUTLS_X509_FMT_PEM);
    if (rc < 0) {
        m_error = lib->error_text(rc);
        return false;
    }
    // Both trust loaders answer the number of certificates loaded, so 0 is no error code but
    // leaves nothing to verify the server against.
    if (rc == 0) {
        m_error = "no certificate authorities";
        return false;
    }
    rc = lib->init(&tls->session, GNUTLS_CLIENT);
    if (rc >= 0)
        rc = lib->set_default_priority(tls->session);
    if (rc >= 0)
        rc = lib->credentials_set(tls->session, GNUTLS_CRD_CERTIFICATE, tls->credentials);
    if (rc >= 0 && !serverName.empty())
        rc = lib->server_name_set(tls->session, GNUTLS_NAME_DNS, serverName.data(), serverName.size());
    if (rc < 0) {
        m_error = lib->error_text(rc);
        return false;
    }
    // The certificate must chain to a trusted authority and name the server.
    lib->session_set_verify_cert(tls->session, serverName.c_str(), 0);
    lib->transport_set_int2(tls->session, m_fd, m_fd);
    lib->handshake_set_timeout(tls->session, static_cast<unsigned>(m_timeoutMs));
    lib->record_set_timeout(tls->session, static_cast<unsigned>(m_timeoutMs));
    // Repeats after non-fatal results such as a warning alert; GNUTLS_E_AGAIN ends the loop
    // because here it means that the socket's time-out passed.
    do {
        rc = lib->handshake(tls->session);
    } while (rc < 0 && lib->error_is_fatal(rc) == 0 && rc != GNUTLS_E_AGAIN);
    if (rc < 0) {
        m_timedOut = rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_TIMEDOUT;
        m_error = lib->error_text(rc);
        return false;
    }
    m_tls = std::move(tls);
    return true;
}

} // namespace plat
