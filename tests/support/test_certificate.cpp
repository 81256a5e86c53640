/*
 * Builds a self-signed P-256 certificate in memory and writes it as PEM into a temporary folder of
 * its own. The constructor fills in the fields, adds extensions through the helper, signs, then
 * saves; the destructor frees both OpenSSL objects and deletes the folder.
 */
#include "support/test_certificate.hpp"

#include <cstdio>
#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

namespace orvella::test {
namespace {

void add_extension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, since it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        throw std::runtime_error("cannot make a certificate extension");
    }
    // X509_add_ext stores a copy, at the end because of -1, so the local extension is still freed
    // here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

TestCertificate::TestCertificate()
{
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    if (key_ == nullptr || cert_ == nullptr) {
        throw std::runtime_error("cannot make a test key");
    }
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), static_cast<long>(::getpid()));
    // Offsets are seconds from now, giving a 25-hour window that opened an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert_, name);
    add_extension(cert_, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert_, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // The signature covers every field and extension, so signing comes after all of them are set.
    if (X509_sign(cert_, key_, EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign the test certificate");
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "orvella-cert-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so dir_ is taken from pattern only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    pem_path_ = dir_ / "trusted.pem";
    FILE* file = std::fopen(pem_path_.c_str(), "w");
    if (file == nullptr || PEM_write_X509(file, cert_) == 0) {
        throw std::runtime_error("cannot write the test certificate");
    }
    std::fclose(file);
}

TestCertificate::~TestCertificate()
{
    X509_free(cert_);
    EVP_PKEY_free(key_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace orvella::test
