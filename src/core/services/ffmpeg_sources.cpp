#include "core/services/ffmpeg_sources.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/base/config.hpp"

namespace orvella {
namespace {

// Versioned archives only, so that each path always serves the same bytes
// and its digest can be held here. Moving to a newer build means changing
// the paths and their digests together.
constexpr std::string_view WINDOWS_ARCHIVE_PATH = "/public/ffmpeg-8.1.2-essentials_build.zip";
constexpr std::string_view MIRROR_1_BUILD = "1750192222_7.1.1";  // "<release time>_<version>"
constexpr std::string_view MIRROR_2_VERSION = "7.1.1";

struct PinnedDigest {
    std::string_view path;    // on its host, as built below
    std::string_view sha256;  // lower-case hexadecimal
};

// The SHA-256 of each published archive, by path. A path without an entry
// gets no digest, and its archive is refused rather than installed unchecked.
constexpr std::array<PinnedDigest, 0> PINNED_DIGESTS{};

ArchiveSource pinned(const std::string& base_url, const std::string& path)
{
    ArchiveSource source{base_url, {}};
    source.url += path;
    const auto entry = std::find_if(PINNED_DIGESTS.begin(), PINNED_DIGESTS.end(),
                                    [&](const PinnedDigest& digest) { return digest.path == path; });
    if (entry != PINNED_DIGESTS.end()) {
        source.sha256 = std::string(entry->sha256);
    }
    return source;
}

}  // namespace

std::string mac_download_arch(std::string_view machine)
{
    std::string lower(machine);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (lower == "arm64" || lower == "aarch64") ? "arm64" : "amd64";
}

EncoderSources default_encoder_sources(std::string_view machine)
{
    const std::string arch = mac_download_arch(machine);
    EncoderSources sources;
    sources.windows_archive = pinned(config::download_base_url(), std::string(WINDOWS_ARCHIVE_PATH));
    for (const std::string tool : {"ffmpeg", "ffprobe"}) {
        std::string first_path = "/download/macos/";
        first_path.append(arch).append("/").append(MIRROR_1_BUILD).append("/").append(tool).append(".zip");
        std::string second_path = "/ffmpeg/";
        second_path.append(tool).append("-").append(MIRROR_2_VERSION).append(".zip");
        sources.macos[tool] = {pinned(config::mac_mirror_1_url(), first_path),
                               pinned(config::mac_mirror_2_url(), second_path)};
    }
    return sources;
}

}  // namespace orvella
