#include "platform/base/Internet.h"

#include <curl/curl.h>
#include <mutex>
#include <strings.h>

namespace plat {

namespace {

constexpr const char* kProtocols = "http,https,ftp";

void InitialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const InternetSession::Sink* sink;
    bool stopped = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (n && !(*transfer->sink)(data, n)) {
        transfer->stopped = true;
        return 0;
    }
    return n;
}

} // namespace

InternetSession::InternetSession(std::string userAgent) : m_userAgent(std::move(userAgent))
{
    InitialiseOnce();
}

InternetSession::~InternetSession() = default;

void InternetSession::SetTimeouts(long connectSeconds, long stallSeconds)
{
    m_connectSeconds = connectSeconds;
    m_stallSeconds = stallSeconds;
}

bool InternetSession::IsFetchableAddress(const std::string& url)
{
    for (const char* scheme : {"http://", "https://", "ftp://"}) {
        const size_t n = std::char_traits<char>::length(scheme);
        if (url.size() > n && strncasecmp(url.c_str(), scheme, n) == 0)
            return true;
    }
    return false;
}

bool InternetSession::Fetch(const std::string& url, const Sink& sink, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!IsFetchableAddress(url))
        return fail("Only http, https and ftp addresses are fetched: " + url);
    CURL* curl = curl_easy_init();
    if (!curl)
        return fail("The transfer cannot be set up");
    Transfer transfer{&sink};
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_certificateFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_certificateFile.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L); // passive transfers
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_connectSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_stallSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* scheme = nullptr;
    curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
    const bool http = scheme && strncasecmp(scheme, "http", 4) == 0;
    curl_easy_cleanup(curl);
    if (transfer.stopped)
        return fail("The transfer of " + url + " was stopped");
    if (result != CURLE_OK)
        return fail("The transfer of " + url +
                    " failed: " + (message[0] ? message : curl_easy_strerror(result)));
    if (http && (status < 200 || status > 299))
        return fail("The server answered " + std::to_string(status) + " for " + url);
    return true;
}

} // namespace plat
