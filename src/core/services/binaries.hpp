#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/config.hpp"
#include "core/base/result.hpp"
#include "core/platform/install_layout.hpp"

namespace orvella::binaries {

// An executable's path, or nothing when the tool is not installed anywhere.
using ToolPath = std::optional<std::filesystem::path>;

// Everything a lookup depends on, so that tests can stand in for the platform.
struct ToolPlaces {
    config::Os os = config::current_os();
    config::EnvLookup env;  // the overrides and PATH
    // The managed bin folder, created if missing; may fail.
    std::function<Result<std::filesystem::path>()> managed_bin_dir;
    std::vector<std::filesystem::path> install_roots;
    std::filesystem::path tool_dir;  // <application root>/vendor/ffmpeg/<platform>
};

// The places an install layout gives: its install roots (which hold the
// private tools folder of an FHS install) and its tool folder, with this
// process's environment and data folder.
ToolPlaces places_for(const install_layout::InstallLayout& layout, config::Os os);

// The places of this process: places_for(its own layout, this system).
ToolPlaces default_places();

// "ffmpeg", " FFprobe " -> "ffmpeg", "ffprobe".
std::string normalise_tool_name(std::string_view tool);

// "ffmpeg" -> "FFMPEG_PATH". A '-' becomes '_' so that every tool has a name
// a shell can set ("curl-impersonate" -> "CURL_IMPERSONATE_PATH").
std::string override_variable(std::string_view normalised_tool);

// One lookup without the memo: the override, the managed bin folder, the
// install roots, the tool folder, then the search path. A managed bin folder
// that cannot be had (a read-only data folder) is left out with a warning and
// the search goes on. A name that is not a plain file name
// (empty, ".", "..", or holding a path separator) is never found.
Result<ToolPath> find_tool(std::string_view tool, const ToolPlaces& places);

// Memoised lookups: the last MEMO_SIZE distinct arguments, exactly as given,
// with their answers (not-found included). An answer found without the
// managed bin folder is not memoised. Safe
// to use from several threads; two threads that miss at once both search.
class BinaryResolver final {
public:
    static constexpr std::size_t MEMO_SIZE = 4;

    explicit BinaryResolver(ToolPlaces places);

    Result<ToolPath> resolve(std::string_view tool);
    void clear();

private:
    ToolPlaces places_;
    std::mutex mutex_;
    std::list<std::pair<std::string, ToolPath>> memo_;  // most recently used first
    std::uint64_t generation_ = 0;                      // bumped by clear()
};

// The process-wide resolver over default_places().
Result<ToolPath> resolve_binary(std::string_view tool);
Result<ToolPath> ffmpeg_path();
Result<ToolPath> ffprobe_path();
void clear_binary_cache();

// <data folder>/bin, created with missing parents at every call.
Result<std::filesystem::path> managed_bin_dir();

struct DependencyCheck {
    bool ok = false;
    std::vector<std::string> missing;  // "ffmpeg" when it cannot be found
};

// Only ffmpeg is required: without ffprobe a recording falls back to an
// estimated duration. A failed lookup counts as missing.
DependencyCheck check_dependencies();

}  // namespace orvella::binaries
