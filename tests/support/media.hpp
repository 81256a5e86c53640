#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvella::test {

// A tool found on PATH only, whatever FFMPEG_PATH and friends say, so that
// fixtures always run the real one. Empty when it is not installed.
std::filesystem::path real_tool(const std::string& name);

// Writes a short real clip (test pattern and a tone, H.264 and AAC) in the
// container the file name's suffix asks for. True on success.
bool make_clip(const std::filesystem::path& path, double seconds, const std::string& size = "160x120");

// ffprobe's reading of a file's duration, or nothing.
std::optional<double> media_duration(const std::filesystem::path& path);

// The codec names of a file's streams in order, e.g. {"h264", "aac"}.
std::vector<std::string> media_codecs(const std::filesystem::path& path);

// Whether ffmpeg decodes the whole file without an error.
bool decodes_cleanly(const std::filesystem::path& path);

}  // namespace orvella::test
