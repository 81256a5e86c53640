#include "core/services/binaries.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "core/base/text.hpp"
#include "core/platform/install_layout.hpp"
#include "core/services/logging.hpp"

namespace orvella::binaries {
namespace {

namespace fs = std::filesystem;

bool is_plain_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_file_at(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

fs::path resolved(const fs::path& path)
{
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) {
        real = fs::absolute(path, ec);
        return ec ? path : real;
    }
    return real;
}

std::vector<std::string> candidate_names(config::Os os, const std::string& tool)
{
    if (os == config::Os::Windows) {
        return {tool + ".exe", tool};
    }
    return {tool};
}

bool is_executable_file(config::Os os, const fs::path& path)
{
    if (!is_file_at(path)) {
        return false;
    }
    if (os == config::Os::Windows) {
        return true;  // no execute bit there; the candidate names carry ".exe"
    }
#if defined(_WIN32)
    return true;
#else
    return ::access(path.c_str(), X_OK) == 0;
#endif
}

std::vector<std::string> search_path_entries(config::Os os, const config::EnvLookup& env)
{
    const char separator = os == config::Os::Windows ? ';' : ':';
    auto value = env ? env("PATH") : std::nullopt;
    if (!value) {
        value = os == config::Os::Windows ? std::string() : std::string("/bin:/usr/bin");
    }
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= value->size()) {
        const auto end = std::min(value->find(separator, start), value->size());
        // An empty entry would mean the working folder; a tool is never taken from there.
        if (end > start) {
            entries.emplace_back(value->substr(start, end - start));
        }
        start = end + 1;
    }
    return entries;
}

ToolPath from_override(const std::string& tool, const ToolPlaces& places)
{
    if (!places.env) {
        return std::nullopt;
    }
    const auto value = places.env(override_variable(tool));
    if (!value) {
        return std::nullopt;
    }
    const auto trimmed = text::trim(*value);
    if (trimmed.empty() || !is_file_at(fs::path(trimmed))) {
        return std::nullopt;
    }
    return resolved(fs::path(trimmed));
}

ToolPath from_search_path(const std::string& tool, const ToolPlaces& places)
{
    const auto entries = search_path_entries(places.os, places.env);
    for (const auto& name : candidate_names(places.os, tool)) {
        for (const auto& entry : entries) {
            const fs::path candidate = fs::path(entry) / name;
            if (is_executable_file(places.os, candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

BinaryResolver& process_resolver()
{
    // Never destroyed: recording threads may still look tools up while the process exits.
    static auto* resolver = new BinaryResolver(default_places());
    return *resolver;
}

}  // namespace

ToolPlaces places_for(const install_layout::InstallLayout& layout, config::Os os)
{
    ToolPlaces places;
    places.os = os;
    places.env = config::process_env();
    places.managed_bin_dir = [] { return managed_bin_dir(); };
    places.install_roots = layout.install_roots();
    places.tool_dir =
        layout.app_root / "vendor" / "ffmpeg" / std::string(install_layout::platform_folder_name(places.os));
    return places;
}

ToolPlaces default_places()
{
    return places_for(install_layout::current_layout(), config::current_os());
}

std::string normalise_tool_name(std::string_view tool)
{
    std::string name(text::trim(tool));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

std::string override_variable(std::string_view normalised_tool)
{
    std::string name(normalised_tool);
    for (char& c : name) {
        c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name + "_PATH";
}

namespace {

struct Search {
    ToolPath path;
    bool every_place = true;  // false when the managed bin folder could not be had
};

Search search_tool(std::string_view tool, const ToolPlaces& places)
{
    const std::string name = normalise_tool_name(tool);
    if (!is_plain_file_name(name)) {
        return {};
    }
    if (auto found = from_override(name, places)) {
        return {std::move(found), true};
    }

    Search search;
    std::vector<fs::path> folders;
    if (places.managed_bin_dir) {
        auto managed = places.managed_bin_dir();
        if (managed) {
            folders.push_back(std::move(managed).value());
        } else {
            // A read-only data folder must not hide a tool installed elsewhere.
            search.every_place = false;
            logging::get_logger("binaries")
                ->warn("{} is looked for without the program's own tools folder: {}", name, managed.error().message);
        }
    }
    for (const auto& root : places.install_roots) {
        folders.push_back(root / "bin");
        folders.push_back(root);
    }
    if (!places.tool_dir.empty()) {
        folders.push_back(places.tool_dir);
    }
    const auto names = candidate_names(places.os, name);
    for (const auto& folder : folders) {
        for (const auto& candidate : names) {
            if (is_file_at(folder / candidate)) {
                search.path = resolved(folder / candidate);
                return search;
            }
        }
    }
    search.path = from_search_path(name, places);
    return search;
}

}  // namespace

Result<ToolPath> find_tool(std::string_view tool, const ToolPlaces& places)
{
    return search_tool(tool, places).path;
}

BinaryResolver::BinaryResolver(ToolPlaces places) : places_(std::move(places)) {}

Result<ToolPath> BinaryResolver::resolve(std::string_view tool)
{
    const std::string key(tool);
    std::uint64_t searched_in = 0;
    {
        std::lock_guard lock(mutex_);
        const auto hit =
            std::find_if(memo_.begin(), memo_.end(), [&](const auto& entry) { return entry.first == key; });
        if (hit != memo_.end()) {
            memo_.splice(memo_.begin(), memo_, hit);
            return hit->second;
        }
        searched_in = generation_;
    }
    // Searched outside the lock: a lookup touches the disk and must not hold up the others.
    const Search found = search_tool(tool, places_);
    if (!found.every_place) {
        return found.path;  // not kept: the next lookup may have the managed folder again
    }
    std::lock_guard lock(mutex_);
    if (generation_ != searched_in) {
        // Cleared meanwhile (a tool was just installed): this answer may be
        // older than the clear and must not replace one found after it.
        return found.path;
    }
    std::erase_if(memo_, [&](const auto& entry) { return entry.first == key; });
    memo_.emplace_front(key, found.path);
    while (memo_.size() > MEMO_SIZE) {
        memo_.pop_back();
    }
    return found.path;
}

void BinaryResolver::clear()
{
    std::lock_guard lock(mutex_);
    memo_.clear();
    ++generation_;
}

Result<ToolPath> resolve_binary(std::string_view tool)
{
    return process_resolver().resolve(tool);
}
Result<ToolPath> ffmpeg_path()
{
    return resolve_binary("ffmpeg");
}
Result<ToolPath> ffprobe_path()
{
    return resolve_binary("ffprobe");
}
void clear_binary_cache()
{
    process_resolver().clear();
}

Result<fs::path> managed_bin_dir()
{
    auto data = config::get_app_data_dir();
    if (!data) {
        return data.error();
    }
    fs::path dir = data.value() / std::string(config::BIN_DIR);
    if (auto made = config::ensure_dir(dir); !made) {
        return made.error();
    }
    return dir;
}

DependencyCheck check_dependencies()
{
    DependencyCheck check;
    const auto ffmpeg = ffmpeg_path();
    if (!ffmpeg || !ffmpeg.value()) {
        check.missing.emplace_back("ffmpeg");
    }
    check.ok = check.missing.empty();
    return check;
}

}  // namespace orvella::binaries
