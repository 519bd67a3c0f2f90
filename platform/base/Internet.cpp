/*
 * Downloads an address through libcurl and hands the body to the caller's sink piece by piece.
 * Fetch checks the scheme, gets the function table, sets up a new handle, runs the blocking
 * transfer and then judges the outcome. The session keeps only settings, so nothing of one
 * transfer carries over to the next. Bytes may have reached the sink before a failure shows, so
 * only a true result makes them usable.
 */
#include "platform/base/Internet.h"

#include "platform/base/CurlLibrary.h"

#include <mutex>
#include <strings.h>

namespace plat {

namespace {

constexpr const char* kProtocols = "http,https,ftp";

// The library, set up once; null with the reason when it cannot be loaded.
const CurlLibrary* InitialiseOnce(std::string* error)
{
    const CurlLibrary* curl = Curl(error);
    static std::once_flag once;
    // The flag is used only after a successful load, since global_init is a pointer out of the
    // loaded table.
    if (curl)
        std::call_once(once, [curl] { curl->global_init(CURL_GLOBAL_DEFAULT); });
    return curl;
}

struct Transfer {
    const InternetSession::Sink* sink;
    bool stopped = false;
};

// libcurl aborts the transfer when this returns a count other than the one it offered. An empty
// block skips the sink and returns 0, which matches and aborts nothing.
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

InternetSession::InternetSession(std::string userAgent) : m_userAgent(std::move(userAgent)) {}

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
    std::string why;
    const CurlLibrary* lib = InitialiseOnce(&why);
    if (!lib)
        return fail(why);
    CURL* curl = lib->easy_init();
    if (!curl)
        return fail("The transfer cannot be set up");
    Transfer transfer{&sink};
    char message[CURL_ERROR_SIZE] = {};
    lib->easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
    lib->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_certificateFile.empty())
        lib->easy_setopt(curl, CURLOPT_CAINFO, m_certificateFile.c_str());
    lib->easy_setopt(curl, CURLOPT_USERAGENT, m_userAgent.c_str());
    lib->easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L); // passive transfers
    lib->easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_connectSeconds);
    // Less than 1 byte per second for m_stallSeconds ends the transfer; the total time has no
    // limit.
    lib->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_stallSeconds);
    lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, Receive);
    lib->easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode result = lib->easy_perform(curl);
    long status = 0;
    lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* scheme = nullptr;
    lib->easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
    // The scheme text belongs to the handle, so it is compared before the cleanup. Four letters
    // match both http and https.
    const bool http = scheme && strncasecmp(scheme, "http", 4) == 0;
    lib->easy_cleanup(curl);
    // Tested first, because a stopped sink also leaves a write error in result.
    if (transfer.stopped)
        return fail("The transfer of " + url + " was stopped");
    if (result != CURLE_OK)
        return fail("The transfer of " + url +
                    " failed: " + (message[0] ? message : lib->easy_strerror(result)));
    // libcurl counts a delivered 404 page as CURLE_OK, so the status decides here; FTP failures
    // already show in result.
    if (http && (status < 200 || status > 299))
        return fail("The server answered " + std::to_string(status) + " for " + url);
    return true;
}

} // namespace plat
