#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace orvella::archive_checksum {

// The digest an archive must have, read from the checksum file its publisher
// serves beside it ("<archive>.sha256" and the like).
//
// The file is read strictly: one line holding 64 hexadecimal characters,
// optionally followed by blanks and the archive's file name (a leading "*",
// sha256sum's binary mark, is allowed), and an optional line break. Anything
// else (several lines, another name, a shorter digest, an HTML error page) is
// refused, so a file that does not plainly name this archive never passes.
Result<std::string> parse(std::string_view text, std::string_view archive_name);

// The last path segment of a URL, without query or fragment: "ffmpeg.zip".
std::string file_name_of(std::string_view url);

// "scheme://host[:port]" in lower case, or nothing when the URL has no
// scheme, no host, or user information (which would hide the real host).
std::optional<std::string> origin_of(std::string_view url);

struct FetchLimits {
    std::chrono::seconds io_timeout{180};
    std::size_t max_bytes = 4096;  // a checksum line is under 200 bytes
};

// Downloads and parses the checksum file at `checksum_url` for the archive
// at `archive_url`. Both must share one origin, before and after redirects:
// a digest from elsewhere proves nothing about the archive.
Result<std::string> fetch(const std::string& checksum_url, const std::string& archive_url,
                          const FetchLimits& limits = {});

}  // namespace orvella::archive_checksum
