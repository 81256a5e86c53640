#include "core/platform/curl_library.hpp"

#include "core/platform/dynamic_library.hpp"

namespace orvella::curl_library {
namespace {

using dynamic_library::bind;

// The name libcurl's own builds give the library on each system.
#if defined(_WIN32)
constexpr const char* LIBCURL_SONAME = "libcurl.dll";
#elif defined(__APPLE__)
constexpr const char* LIBCURL_SONAME = "libcurl.4.dylib";
#else
constexpr const char* LIBCURL_SONAME = "libcurl.so.4";
#endif

std::string bind_all(void* library, Api& api)
{
    decltype(&curl_global_init) global_init = nullptr;
    const bool complete =
        bind(library, "curl_global_init", global_init) && bind(library, "curl_easy_init", api.easy_init) &&
        bind(library, "curl_easy_setopt", api.easy_setopt) && bind(library, "curl_easy_perform", api.easy_perform) &&
        bind(library, "curl_easy_getinfo", api.easy_getinfo) && bind(library, "curl_easy_cleanup", api.easy_cleanup) &&
        bind(library, "curl_easy_strerror", api.easy_strerror) && bind(library, "curl_free", api.free) &&
        bind(library, "curl_slist_append", api.slist_append) &&
        bind(library, "curl_slist_free_all", api.slist_free_all) && bind(library, "curl_url", api.url) &&
        bind(library, "curl_url_set", api.url_set) && bind(library, "curl_url_get", api.url_get) &&
        bind(library, "curl_url_cleanup", api.url_cleanup);
    if (!complete) {
        return dynamic_library::MISSING_ENTRY_POINT;
    }
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return "could not be initialised";
    }
    return {};
}

}  // namespace

const Api* api(std::string* failure)
{
    // Opened once, under the initialisation guard of a local static, so the
    // first calls from several threads wait for the one that opens it. Never
    // closed: libcurl and OpenSSL keep process-wide state.
    static const auto loaded = dynamic_library::load<Api>(LIBCURL_SONAME, bind_all);
    return dynamic_library::api_of(loaded, failure);
}

}  // namespace orvella::curl_library
