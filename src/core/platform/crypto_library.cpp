#include "core/platform/crypto_library.hpp"

#include "core/platform/dynamic_library.hpp"

namespace orvella::crypto_library {
namespace {

using dynamic_library::bind;

// The names OpenSSL 3's own builds give the library on each system.
#if defined(_WIN32)
#if defined(_M_ARM64) || defined(__aarch64__)
constexpr const char* LIBCRYPTO_NAME = "libcrypto-3-arm64.dll";
#elif defined(_WIN64)
constexpr const char* LIBCRYPTO_NAME = "libcrypto-3-x64.dll";
#else
constexpr const char* LIBCRYPTO_NAME = "libcrypto-3.dll";
#endif
#elif defined(__APPLE__)
constexpr const char* LIBCRYPTO_NAME = "libcrypto.3.dylib";
#else
constexpr const char* LIBCRYPTO_NAME = "libcrypto.so.3";
#endif

std::string bind_all(void* library, Api& api)
{
    const bool complete = bind(library, "RAND_bytes", api.rand_bytes) &&
                          bind(library, "ERR_get_error", api.err_get_error) &&
                          bind(library, "ERR_error_string_n", api.err_error_string_n) &&
                          bind(library, "EVP_Digest", api.evp_digest) && bind(library, "EVP_sha256", api.evp_sha256) &&
                          bind(library, "X509_get_default_cert_file", api.default_cert_file) &&
                          bind(library, "X509_get_default_cert_file_env", api.default_cert_file_env);
    return complete ? std::string() : dynamic_library::MISSING_ENTRY_POINT;
}

}  // namespace

const Api* api(std::string* failure)
{
    // Opened once, under the initialisation guard of a local static; never
    // closed, as OpenSSL keeps process-wide state and ends it at exit.
    static const auto loaded = dynamic_library::load<Api>(LIBCRYPTO_NAME, bind_all);
    return dynamic_library::api_of(loaded, failure);
}

}  // namespace orvella::crypto_library
