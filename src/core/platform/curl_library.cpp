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

struct Loaded {
    Api api;
    std::string failure;
};

Loaded open_library()
{
    Loaded loaded;
    // Never closed: libcurl and OpenSSL keep process-wide state.
    void* library = dynamic_library::open(LIBCURL_SONAME, loaded.failure);
    if (library == nullptr) {
        return loaded;
    }
    Api& api = loaded.api;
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
        return Loaded{{}, std::string(LIBCURL_SONAME) + " lacks an entry point the program needs"};
    }
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return Loaded{{}, std::string(LIBCURL_SONAME) + " could not be initialised"};
    }
    return loaded;
}

}  // namespace

const Api* api(std::string* failure)
{
    // Opened once, under the initialisation guard of a local static, so the
    // first calls from several threads wait for the one that opens it.
    static const Loaded loaded = open_library();
    if (!loaded.failure.empty()) {
        if (failure != nullptr) {
            *failure = loaded.failure;
        }
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace orvella::curl_library
