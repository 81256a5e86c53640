#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/config.hpp"
#include "core/base/result.hpp"
#include "core/services/archive_download.hpp"
#include "core/services/binaries.hpp"
#include "core/services/ffmpeg_sources.hpp"

namespace orvella {

inline constexpr std::string_view UNSUPPORTED_INSTALL_MESSAGE =
    "Automatic video encoding component install is only supported on macOS and Windows.";
inline constexpr std::string_view DOWNLOAD_FAILED_MESSAGE = "Download failed. Check your internet and try again.";
// When no archive of a needed tool can be checked (no digest held for it and
// no checksum file beside it), so that installing it by hand is the only way.
inline constexpr std::string_view UNVERIFIABLE_INSTALL_MESSAGE =
    "This download cannot be verified, so it was not installed. Install FFmpeg yourself from "
    "https://ffmpeg.org/download.html and put ffmpeg and ffprobe on your PATH (or set FFMPEG_PATH and "
    "FFPROBE_PATH).";
inline constexpr std::string_view INCOMPLETE_INSTALL_MESSAGE =
    "Install finished but video encoding component is incomplete.";

struct InstallResult {
    bool ok = false;
    std::optional<std::string> error;  // shown to the user; absent on success
};

// What the installer works with; tests point every part at their own places.
struct InstallerEnv {
    config::Os os = config::current_os();
    EncoderSources sources;
    // The managed bin folder, created when missing.
    std::function<Result<std::filesystem::path>()> bin_dir;
    // The tool lookup (memoised) and the call that empties its memo.
    std::function<Result<binaries::ToolPath>(std::string_view tool)> find_tool;
    std::function<void()> forget_lookups;
    // Where the Windows archive is unpacked; the system's temporary folder when empty.
    std::filesystem::path temp_root;
    DownloadLimits limits;
    std::uint64_t max_unpacked_bytes = std::uint64_t{2} << 30;
};

// The process's own: this system, the configured hosts, resolve_binary and
// clear_binary_cache, the data folder's bin folder.
InstallerEnv default_installer_env();

// Downloads and installs whichever of ffmpeg and ffprobe cannot be found
// (Windows and macOS only). Every archive is checked against its digest (see
// ArchiveSource) before anything in it is unpacked; when no archive of a
// needed tool can be checked, nothing is downloaded and the answer is
// UNVERIFIABLE_INSTALL_MESSAGE. Blocks; meant for a worker thread, which is
// also where `progress` is called.
InstallResult ensure_recorder_binaries(const ProgressCallback& progress = {});
InstallResult ensure_recorder_binaries(const ProgressCallback& progress, const InstallerEnv& env);

// Where the installer puts a tool: "<bin>/<tool>.exe" on Windows, "<bin>/<tool>" elsewhere.
std::filesystem::path managed_tool_path(const std::filesystem::path& bin_dir, std::string_view tool, config::Os os);
Result<std::filesystem::path> managed_tool_path(std::string_view tool);

}  // namespace orvella
