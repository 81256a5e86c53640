#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace orvella::atomic_file {

// Who may read a file that write() makes.
enum class Access {
    // A new file gets the usual mode (less the umask); a replaced one keeps its own.
    usual,
    // Owner only (0600), whatever the file had before: for files that may hold a secret.
    owner_only,
};

// Replaces `target` whole: writes `content` to the sibling "<name>.tmp",
// flushes it to disk and renames it over the target in one step. Creates the
// parent folder first. On failure the target keeps its previous content.
// The sibling is always made new: whatever lies at its name (a copy left by a
// crash, a symbolic link) is removed first and never written through; a
// folder there fails the write.
Status write(const std::filesystem::path& target, std::string_view content, Access access = Access::usual);

// Creates `path` as an empty file only if nothing is there yet, in one step
// (no other process or thread can create it in between): true when this call
// made it, false when it was already there.
Result<bool> create_new(const std::filesystem::path& path);

// What read() takes at most unless told otherwise: far above any file of the
// data folder, far below what would exhaust memory.
inline constexpr std::uint64_t MAX_READ_BYTES = std::uint64_t{64} << 20;

// Reads a whole regular file of at most `max_bytes` bytes. A missing file is
// reported with std::errc::no_such_file_or_directory, a larger one with
// std::errc::file_too_large, a folder with std::errc::is_a_directory and
// anything else that is not a regular file (a pipe, a device) with
// std::errc::invalid_argument; none of them is waited on.
Result<std::string> read(const std::filesystem::path& path, std::uint64_t max_bytes = MAX_READ_BYTES);

}  // namespace orvella::atomic_file
