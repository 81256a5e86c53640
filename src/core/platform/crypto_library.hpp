#pragma once

#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace orvella::crypto_library {

// OpenSSL's libcrypto entry points that the program uses. Linked at start,
// the library's relocations alone kept about 1.4 MB resident in a window
// process that may never hash or draw a random number; it is opened at the
// first use instead.
struct Api {
    decltype(&RAND_bytes) rand_bytes = nullptr;
    decltype(&ERR_get_error) err_get_error = nullptr;
    decltype(&ERR_error_string_n) err_error_string_n = nullptr;
    decltype(&EVP_Digest) evp_digest = nullptr;
    decltype(&EVP_sha256) evp_sha256 = nullptr;
    decltype(&X509_get_default_cert_file) default_cert_file = nullptr;
    decltype(&X509_get_default_cert_file_env) default_cert_file_env = nullptr;
};

// The library, opened once for the process; null when it cannot be opened,
// with the reason in `failure` when one is given.
const Api* api(std::string* failure = nullptr);

}  // namespace orvella::crypto_library
