#pragma once

// libcurl's process-wide set-up and its easy handle, for the parts of the core
// that use libcurl (the mail session, the update's downloads); they link it.
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace ketra::util {

// curl_global_init, once per process, before the first handle is made.
inline void CurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

} // namespace ketra::util
