#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {

// One downloadable archive and the SHA-256 digest it must have. An archive is
// only ever installed when its digest matches the one held for its URL.
struct ArchiveSource {
    std::string url;
    std::string sha256;  // lower-case hexadecimal; empty means "not verifiable", never installed
};

struct EncoderSources {
    ArchiveSource windows_archive;  // holds ffmpeg.exe and ffprobe.exe
    // Per tool ("ffmpeg", "ffprobe"): the first-choice mirror, then the second.
    std::map<std::string, std::vector<ArchiveSource>, std::less<>> macos;
};

// "arm64" for an arm64 or aarch64 processor (any letter case), else "amd64".
std::string mac_download_arch(std::string_view machine);

// The configured hosts with their versioned archive paths and pinned digests.
EncoderSources default_encoder_sources(std::string_view machine);

}  // namespace orvella
