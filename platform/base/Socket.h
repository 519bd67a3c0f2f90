#pragma once
// A blocking TCP stream socket with time-outs, the stand-in of the class
// library's Winsock socket, and TLS on it once the peer agrees (STARTTLS).
// Every wait is bounded: a peer that stops answering makes the call fail
// after the time-out instead of blocking its thread for ever.
#include <cstddef>
#include <memory>
#include <string>

namespace plat {

class StreamSocket {
public:
    StreamSocket();
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Milliseconds allowed for connecting, for each send and for each receive
    // (also for the TLS handshake); 0 keeps the default of 30 seconds.
    void SetTimeout(int milliseconds);
    int GetTimeout() const { return m_timeoutMs; }

    // Resolves host (a name or an address) and connects to the first address
    // that answers. False with a reason in GetLastErrorText.
    bool Connect(const std::string& host, int port);
    bool IsConnected() const { return m_fd >= 0; }
    void Close();

    // Sends all of the bytes; answers how many went out (fewer on failure).
    size_t Send(const char* data, size_t size);
    size_t Send(const std::string& text) { return Send(text.data(), text.size()); }
    // Receives at most capacity bytes; answers the count, 0 when the peer
    // closed or nothing came within the time-out, -1 on an error.
    long Receive(char* buffer, size_t capacity);

    // Starts TLS on the connected socket: the server's certificate must chain
    // to the system's authorities (or to those in caFile when it is given)
    // and name serverName.
    bool StartTls(const std::string& serverName, const std::string& caFile = std::string());
    bool IsTls() const { return m_tls != nullptr; }

    // True when the last failed Send or Receive ran out of time.
    bool TimedOut() const { return m_timedOut; }
    const std::string& GetLastErrorText() const { return m_error; }

private:
    struct Tls;
    bool WaitFor(bool writable);

    int m_fd = -1;
    int m_timeoutMs = 30000;
    bool m_timedOut = false;
    std::string m_error;
    std::unique_ptr<Tls> m_tls;
};

} // namespace plat
