#include "core/platform/install_layout.hpp"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace orvella::install_layout {
namespace {

namespace fs = std::filesystem;

bool is_dir(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The executable's folder or one of the two above it (build/src/app): no
// higher, so that a stray CMakeCache.txt far up cannot turn an installed
// program into a source-tree run that looks for its tools in the build
// machine's folders.
bool inside_build_tree(const fs::path& dir)
{
    std::error_code ec;
    fs::path at = dir;
    for (int level = 0; level < 3 && !at.empty(); ++level) {
        if (fs::is_regular_file(at / "CMakeCache.txt", ec)) {
            return true;
        }
        if (at == at.parent_path()) {
            break;
        }
        at = at.parent_path();
    }
    return false;
}

std::optional<fs::path> find_resources(config::Os os, const fs::path& exe_dir)
{
    std::vector<fs::path> candidates;
    if (os == config::Os::MacOs) {
        candidates.push_back(exe_dir.parent_path() / "Resources");
    }
    candidates.push_back(exe_dir / "resources");
    candidates.push_back(exe_dir.parent_path() / "share" / "orvella");
    for (const auto& candidate : candidates) {
        if (is_dir(candidate)) {
            return candidate.lexically_normal();
        }
    }
    return std::nullopt;
}

// <prefix>/lib/orvella for an executable in <prefix>/bin: private programs
// stay off the search path, as the FHS wants, yet are found without any
// environment variable.
std::optional<fs::path> find_private_tools(const fs::path& exe_dir)
{
    if (exe_dir.filename() != "bin") {
        return std::nullopt;
    }
    const fs::path candidate = exe_dir.parent_path() / "lib" / "orvella";
    if (!is_dir(candidate)) {
        return std::nullopt;
    }
    return candidate.lexically_normal();
}

std::optional<fs::path> own_executable()
{
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return std::nullopt;
    }
    buffer.resize(length);
    return fs::path(buffer);
#elif defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        return std::nullopt;
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return fs::path(buffer);
#else
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    return path;
#endif
}

}  // namespace

std::vector<fs::path> InstallLayout::install_roots() const
{
    std::vector<fs::path> roots;
    if (!packaged) {
        return roots;
    }
    if (resources_dir) {
        roots.push_back(*resources_dir);
    }
    if (executable_dir) {
        roots.push_back(*executable_dir);
        roots.push_back(*executable_dir / "_internal");
    }
    if (private_tools_dir) {
        roots.push_back(*private_tools_dir);
    }
    return roots;
}

InstallLayout layout_for(config::Os os, const fs::path& executable, const fs::path& source_dir)
{
    InstallLayout layout;
    layout.app_root = source_dir;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(executable, ec);
    if (ec || resolved.empty()) {
        return layout;
    }
    const fs::path exe_dir = resolved.parent_path();
    if (inside_build_tree(exe_dir)) {
        return layout;
    }
    layout.packaged = true;
    layout.executable_dir = exe_dir;
    layout.resources_dir = find_resources(os, exe_dir);
    layout.private_tools_dir = find_private_tools(exe_dir);
    layout.app_root = layout.resources_dir ? *layout.resources_dir : exe_dir;
    return layout;
}

const InstallLayout& current_layout()
{
    static const InstallLayout layout = [] {
        const auto exe = own_executable();
        if (!exe) {
            InstallLayout source_run;
            source_run.app_root = fs::path(ORVELLA_SOURCE_DIR);
            return source_run;
        }
        return layout_for(config::current_os(), *exe, fs::path(ORVELLA_SOURCE_DIR));
    }();
    return layout;
}

std::string_view platform_folder_name(config::Os os)
{
    switch (os) {
    case config::Os::MacOs:
        return "darwin";
    case config::Os::Windows:
        return "win32";
    case config::Os::Linux:
        break;
    }
    return "linux";
}

}  // namespace orvella::install_layout
