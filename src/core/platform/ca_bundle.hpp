#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/base/result.hpp"

namespace orvella::http {

// The system's trusted certificates followed by those of ORVELLA_CA_BUNDLE, in
// one temporary PEM file, for TLS clients that take a single file (the
// curl-impersonate tool, and libcurl towards an HTTPS proxy). The file is
// removed with the object.
class CaBundleFile final {
public:
    // Null when no extra certificates are configured: the default store applies.
    static Result<std::unique_ptr<CaBundleFile>> create();

    ~CaBundleFile();
    CaBundleFile(const CaBundleFile&) = delete;
    CaBundleFile& operator=(const CaBundleFile&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    explicit CaBundleFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The system's certificate bundle file, where this system keeps one.
std::optional<std::filesystem::path> system_ca_file();

}  // namespace orvella::http
