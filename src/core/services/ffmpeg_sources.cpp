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
constexpr std::string_view WINDOWS_ARCHIVE_PATH = "/ffmpeg/builds/packages/ffmpeg-8.1.2-essentials_build.zip";
// The first mirror names each build "<build time>_<version>", per processor.
constexpr std::string_view MIRROR_1_ARM64_BUILD = "1741000090_7.1.1";
constexpr std::string_view MIRROR_1_AMD64_BUILD = "1741001873_7.1.1";
constexpr std::string_view MIRROR_2_VERSION = "7.1.1";

struct HeldDigest {
    std::string_view path;    // on its host, as built below
    std::string_view sha256;  // lower-case hexadecimal
};

// The publisher's SHA-256 of each archive, by path (gyan.dev and Martin
// Riedl's server also serve theirs beside the archive as "<name>.sha256";
// evermeet.cx publishes signatures only). A path without an entry gets no
// digest, and its archive is refused rather than installed unchecked.
constexpr std::array<HeldDigest, 7> HELD_DIGESTS{{
    {WINDOWS_ARCHIVE_PATH, "db580001caa24ac104c8cb856cd113a87b0a443f7bdf47d8c12b1d740584a2ec"},
    {"/download/macos/arm64/1741000090_7.1.1/ffmpeg.zip",
     "e18c39a330ad783c33d6d7b47784e82a42f8acdbb497a1f73550f1bc0e830d44"},
    {"/download/macos/arm64/1741000090_7.1.1/ffprobe.zip",
     "4eeb4644703bed221eec72107fbe2cc1e1180a3605c53136866cf43886d0499a"},
    {"/download/macos/amd64/1741001873_7.1.1/ffmpeg.zip",
     "fd05ab8709c015b0a1922c65623beb8cff7f964c1524d060531bbb7b213b4cd2"},
    {"/download/macos/amd64/1741001873_7.1.1/ffprobe.zip",
     "bfea765749e422cd4b3512f2e0528592611d4ddfe47b128bf88453322f9050b5"},
    {"/ffmpeg/ffmpeg-7.1.1.zip", "8d7917c1cebd7a29e68c0a0a6cc4ecc3fe05c7fffed958636c7018b319afdda4"},
    {"/ffmpeg/ffprobe-7.1.1.zip", "5a0a77d5e0c689f7b577788e286dd46b2c6120babd14301cce7a79fcfd3f7d28"},
}};

ArchiveSource held(const std::string& base_url, const std::string& path)
{
    ArchiveSource source;
    source.url = base_url + path;
    const auto entry = std::find_if(HELD_DIGESTS.begin(), HELD_DIGESTS.end(),
                                    [&](const HeldDigest& digest) { return digest.path == path; });
    if (entry != HELD_DIGESTS.end()) {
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
    const std::string_view build = arch == "arm64" ? MIRROR_1_ARM64_BUILD : MIRROR_1_AMD64_BUILD;
    EncoderSources sources;
    sources.windows_archive = held(config::download_base_url(), std::string(WINDOWS_ARCHIVE_PATH));
    for (const std::string tool : {"ffmpeg", "ffprobe"}) {
        std::string first_path = "/download/macos/";
        first_path.append(arch).append("/").append(build).append("/").append(tool).append(".zip");
        std::string second_path = "/ffmpeg/";
        second_path.append(tool).append("-").append(MIRROR_2_VERSION).append(".zip");
        sources.macos[tool] = {held(config::mac_mirror_1_url(), first_path),
                               held(config::mac_mirror_2_url(), second_path)};
    }
    return sources;
}

}  // namespace orvella
