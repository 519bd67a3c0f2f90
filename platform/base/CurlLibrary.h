#pragma once
// libcurl, opened on first use (see OnDemandLibrary.h).
#include <curl/curl.h>
#include <string>

namespace plat {

struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
};

// The table, or null with the reason when the library cannot be loaded.
const CurlLibrary* Curl(std::string* error = nullptr);

} // namespace plat
