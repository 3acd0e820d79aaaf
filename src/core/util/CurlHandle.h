#pragma once

// libcurl's process-wide set-up and its easy handle, for the parts of the core
// that use libcurl (the mail session, the update's downloads); they link it.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace ketra::util {

// curl_global_init, once per process, before the first handle is made.
inline void CurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The system's trusted roots. On Windows those of the system's certificate store
// (OpenSSL has none of its own there). Elsewhere they are looked up one at a time,
// when a chain needs them, in the library's hashed certificate directory instead
// of its bundle file, which holds the same roots but is parsed whole (some hundred
// certificates, the largest part of a connection's set-up) for every connection.
// Without such a directory the bundle stays. Returns libcurl's code.
inline CURLcode UseSystemRoots(CURL* h)
{
#ifdef _WIN32
    return curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#else
    char* dir = nullptr;
    struct stat st { };
    if (curl_easy_getinfo(h, CURLINFO_CAPATH, &dir) != CURLE_OK || !dir || !*dir || ::stat(dir, &st) != 0
        || !S_ISDIR(st.st_mode))
        return CURLE_OK;
    return curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
#endif
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

} // namespace ketra::util
