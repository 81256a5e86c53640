#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace orvella::atomic_file {

// Replaces `target` whole: writes `content` to the sibling "<name>.tmp",
// flushes it to disk and renames it over the target in one step. Creates the
// parent folder first. On failure the target keeps its previous content.
Status write(const std::filesystem::path& target, std::string_view content);

// Creates `path` as an empty file only if nothing is there yet, in one step
// (no other process or thread can create it in between): true when this call
// made it, false when it was already there.
Result<bool> create_new(const std::filesystem::path& path);

// Reads a whole file. A missing file is reported with std::errc::no_such_file_or_directory.
Result<std::string> read(const std::filesystem::path& path);

}  // namespace orvella::atomic_file
