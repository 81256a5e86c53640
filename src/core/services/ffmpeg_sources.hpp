#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {

// One downloadable archive and how it is checked before anything in it is
// unpacked: against a SHA-256 held here when the publisher's digest is
// known, else against the checksum file the publisher serves beside it on
// the same host. A source with neither is never downloaded.
struct ArchiveSource {
    std::string url;
    std::string sha256;        // held digest, lower-case hexadecimal; empty when not known
    std::string checksum_url;  // the publisher's checksum file; empty when it serves none

    [[nodiscard]] bool verifiable() const { return !sha256.empty() || !checksum_url.empty(); }
};

struct EncoderSources {
    ArchiveSource windows_archive;  // holds ffmpeg.exe and ffprobe.exe
    // Per tool ("ffmpeg", "ffprobe"): the first-choice mirror, then the second.
    std::map<std::string, std::vector<ArchiveSource>, std::less<>> macos;
};

// "arm64" for an arm64 or aarch64 processor (any letter case), else "amd64".
std::string mac_download_arch(std::string_view machine);

// The configured hosts (config::download_base_url and the two mirror URLs,
// each with its environment override) with the versioned archive paths of
// the builds published there, and the digests held for those paths.
//   Windows: gyan.dev's FFmpeg 8.1.2 "essentials" build (both tools in one ZIP).
//   macOS, first choice: Martin Riedl's FFmpeg 7.1.1 builds, native for arm64 and amd64.
//   macOS, second choice: evermeet.cx's FFmpeg 7.1.1 builds (x86_64; Rosetta 2 on arm64).
EncoderSources default_encoder_sources(std::string_view machine);

}  // namespace orvella
