#pragma once
// Fetching a file from a server: the stand-in of the class library's internet
// session. Only http, https and ftp addresses are fetched (redirects too),
// certificates and host names are always checked, and an answer that is not a
// success (an HTTP error page, a refused FTP transfer) is a failure, never data.
#include <cstddef>
#include <functional>
#include <string>

namespace plat {

class InternetSession {
public:
    // Takes the bytes as they arrive; false stops the transfer.
    using Sink = std::function<bool(const char* data, size_t size)>;

    explicit InternetSession(std::string userAgent = "Brellin Zelk");
    ~InternetSession();
    InternetSession(const InternetSession&) = delete;
    InternetSession& operator=(const InternetSession&) = delete;

    // Seconds allowed to connect, and to go without a single byte arriving.
    void SetTimeouts(long connectSeconds, long stallSeconds);
    // Certificate authorities other than the system's (tests with their own server).
    void SetCertificateFile(const std::string& path) { m_certificateFile = path; }

    static bool IsFetchableAddress(const std::string& url);
    // True only when the whole body arrived with a success status.
    bool Fetch(const std::string& url, const Sink& sink, std::string* error = nullptr);

private:
    std::string m_userAgent;
    std::string m_certificateFile;
    long m_connectSeconds = 30;
    long m_stallSeconds = 60;
};

} // namespace plat
