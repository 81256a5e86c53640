#pragma once

#include <filesystem>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace orvella::test {

// A fresh self-signed certificate for 127.0.0.1 and localhost, made with
// OpenSSL for one test. Its PEM file is what ORVELLA_CA_BUNDLE points at to
// make local HTTPS servers trusted.
class TestCertificate final {
public:
    TestCertificate();
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    [[nodiscard]] X509* certificate() const { return cert_; }
    [[nodiscard]] EVP_PKEY* key() const { return key_; }
    [[nodiscard]] const std::filesystem::path& pem_path() const { return pem_path_; }

private:
    X509* cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    std::filesystem::path dir_;
    std::filesystem::path pem_path_;
};

}  // namespace orvella::test
