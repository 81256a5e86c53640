#include "core/platform/ca_bundle.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include <openssl/x509.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "core/base/config.hpp"

namespace orvella::http {
namespace {

Result<std::string> read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return error_from_errno("cannot read " + path.string(), errno);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::filesystem::path> system_ca_file()
{
    // OpenSSL's own default first (honours SSL_CERT_FILE), then the usual places.
    std::array<std::filesystem::path, 5> candidates{
        std::filesystem::path(X509_get_default_cert_file()),
        "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu, Arch
        "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, RHEL
        "/etc/ssl/ca-bundle.pem",              // openSUSE
        "/etc/ssl/cert.pem",                   // macOS, Alpine
    };
    const char* env = std::getenv(X509_get_default_cert_file_env());
    if (env != nullptr && *env != '\0') {
        candidates[0] = env;
    }
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (!candidate.empty() && std::filesystem::is_regular_file(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Result<std::unique_ptr<CaBundleFile>> CaBundleFile::create()
{
    const auto extra = config::ca_bundle_path();
    if (!extra) {
        return std::unique_ptr<CaBundleFile>{};
    }
    auto extra_text = read_whole(*extra);
    if (!extra_text) {
        return Error{"extra certificates (ORVELLA_CA_BUNDLE): " + extra_text.error().message};
    }
    std::string combined;
    if (const auto system = system_ca_file()) {
        if (auto system_text = read_whole(*system)) {
            combined = std::move(system_text.value());
        }
    }
    if (!combined.empty() && combined.back() != '\n') {
        combined.push_back('\n');
    }
    combined += extra_text.value();

    std::error_code temp_error;
    const std::filesystem::path temp_dir = std::filesystem::temp_directory_path(temp_error);
    if (temp_error) {
        return error_from_code("cannot find the temporary folder", temp_error);
    }
#if defined(_WIN32)
    auto path = temp_dir / ("orvella-ca-" + std::to_string(std::random_device{}()) + ".pem");
    // Owned before writing, so that a file left half written is removed.
    std::unique_ptr<CaBundleFile> file(new CaBundleFile(path));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << combined;
    if (!out.flush()) {
        return Error{"cannot write " + path.string()};
    }
    return file;
#else
    std::string pattern = (temp_dir / "orvella-ca-XXXXXX.pem").string();
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
        return error_from_errno("cannot create a temporary file", errno);
    }
    std::unique_ptr<CaBundleFile> file(new CaBundleFile(pattern));
    std::size_t done = 0;
    while (done < combined.size()) {
        const ssize_t n = ::write(fd, combined.data() + done, combined.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            return error_from_errno("cannot write " + pattern, err);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return file;
#endif
}

CaBundleFile::~CaBundleFile()
{
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

}  // namespace orvella::http
