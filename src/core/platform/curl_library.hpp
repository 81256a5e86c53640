#pragma once

#include <string>

#include <curl/curl.h>

namespace orvella::curl_library {

// libcurl's entry points that the program uses. The library and the TLS,
// HTTP/2, LDAP, Kerberos and SSH libraries it depends on are opened at the
// first network call rather than at process start, before the first window.
struct Api {
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_free) free = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
};

// The library, opened and globally initialised once for the process; null
// when it cannot be opened, with the reason in `failure` when one is given.
const Api* api(std::string* failure = nullptr);

}  // namespace orvella::curl_library
