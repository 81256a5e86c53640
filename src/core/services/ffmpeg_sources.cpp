#include "core/services/ffmpeg_sources.hpp"

#include <algorithm>
#include <cctype>

#include "core/config.hpp"

namespace orvella {
namespace {

// Versioned archives, so that each URL always serves the same bytes and its
// digest can be pinned here. Moving to a newer build means changing a path
// and its digest together.
constexpr std::string_view WINDOWS_ARCHIVE_PATH = "/public/ffmpeg-8.1.2-essentials_build.zip";
constexpr std::string_view WINDOWS_ARCHIVE_SHA256 = "";

constexpr std::string_view MIRROR_1_BUILD = "1750192222_7.1.1";
constexpr std::string_view MIRROR_2_VERSION = "7.1.1";

struct PinnedDigest {
    std::string_view tool;
    std::string_view arch;  // empty: any
    std::string_view sha256;
};

constexpr PinnedDigest MIRROR_1_DIGESTS[] = {
    {"ffmpeg", "arm64", ""},
    {"ffmpeg", "amd64", ""},
    {"ffprobe", "arm64", ""},
    {"ffprobe", "amd64", ""},
};

constexpr PinnedDigest MIRROR_2_DIGESTS[] = {
    {"ffmpeg", "", ""},
    {"ffprobe", "", ""},
};

template <std::size_t N>
std::string digest_for(const PinnedDigest (&table)[N], std::string_view tool, std::string_view arch)
{
    for (const auto& entry : table) {
        if (entry.tool == tool && (entry.arch.empty() || entry.arch == arch)) {
            return std::string(entry.sha256);
        }
    }
    return {};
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
    sources.windows_archive = {config::download_base_url() + std::string(WINDOWS_ARCHIVE_PATH),
                               std::string(WINDOWS_ARCHIVE_SHA256)};
    for (const std::string tool : {"ffmpeg", "ffprobe"}) {
        sources.macos[tool] = {
            {config::mac_mirror_1_url() + "/download/macos/" + arch + "/" + std::string(MIRROR_1_BUILD) + "/" + tool +
                 ".zip",
             digest_for(MIRROR_1_DIGESTS, tool, arch)},
            {config::mac_mirror_2_url() + "/ffmpeg/" + tool + "-" + std::string(MIRROR_2_VERSION) + ".zip",
             digest_for(MIRROR_2_DIGESTS, tool, arch)},
        };
    }
    return sources;
}

}  // namespace orvella
