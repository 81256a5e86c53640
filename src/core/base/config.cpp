#include "core/base/config.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace orvella::config {
namespace {

std::string env_or(const char* name, std::string_view fallback)
{
    const char* value = std::getenv(name);
    std::string text = (value != nullptr && *value != '\0') ? std::string(value) : std::string(fallback);
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

Result<std::filesystem::path> with_file(std::string_view name)
{
    auto dir = get_app_data_dir();
    if (!dir) {
        return dir.error();
    }
    return dir.value() / std::string(name);
}

}  // namespace

std::string web_base_url()
{
    return env_or("ORVELLA_WEB_BASE_URL", DEFAULT_WEB_BASE_URL);
}
std::string webcast_base_url()
{
    return env_or("ORVELLA_WEBCAST_BASE_URL", DEFAULT_WEBCAST_BASE_URL);
}
std::string api_base_url()
{
    return env_or("ORVELLA_API_BASE_URL", DEFAULT_API_BASE_URL);
}
std::string download_base_url()
{
    return env_or("ORVELLA_DOWNLOAD_BASE_URL", DEFAULT_DOWNLOAD_BASE_URL);
}
std::string mac_mirror_1_url()
{
    return env_or("ORVELLA_MAC_MIRROR_1_URL", DEFAULT_MAC_MIRROR_1_URL);
}
std::string mac_mirror_2_url()
{
    return env_or("ORVELLA_MAC_MIRROR_2_URL", DEFAULT_MAC_MIRROR_2_URL);
}
std::string support_email()
{
    return env_or("ORVELLA_SUPPORT_EMAIL", DEFAULT_SUPPORT_EMAIL);
}

std::optional<std::string> ca_bundle_path()
{
    const char* value = std::getenv("ORVELLA_CA_BUNDLE");
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

Os current_os()
{
#if defined(_WIN32)
    return Os::Windows;
#elif defined(__APPLE__)
    return Os::MacOs;
#else
    return Os::Linux;
#endif
}

EnvLookup process_env()
{
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

Folders folders_for(Os os, const std::filesystem::path& home, const EnvLookup& env)
{
    const std::string app(APP_NAME);
    Folders folders;
    switch (os) {
    case Os::MacOs:
        folders.data_dir = home / "Library" / "Application Support" / app;
        folders.default_recordings_dir = home / "Movies" / app;
        break;
    case Os::Windows: {
        const auto appdata = env("APPDATA");
        folders.data_dir =
            (appdata && !appdata->empty()) ? std::filesystem::path(*appdata) / app : home / "AppData" / "Roaming" / app;
        const auto profile = env("USERPROFILE");
        const std::filesystem::path base = (profile && !profile->empty()) ? std::filesystem::path(*profile) : home;
        folders.default_recordings_dir = base / "Videos" / app;
        break;
    }
    case Os::Linux: {
        std::string hidden = "." + app;
        for (char& c : hidden) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        folders.data_dir = home / hidden;
        folders.default_recordings_dir = home / "Videos" / app;
        break;
    }
    }
    return folders;
}

std::filesystem::path home_dir()
{
#if defined(_WIN32)
    if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0') {
        return profile;
    }
#endif
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
#if !defined(_WIN32)
    {
        // The re-entrant form: recording threads and the window ask at once.
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && *found->pw_dir != '\0') {
            return found->pw_dir;
        }
    }
#endif
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path("/") : here;
}

Status ensure_dir(const std::filesystem::path& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return error_from_code("Cannot create folder " + dir.string(), ec);
    }
    if (!std::filesystem::is_directory(dir, ec)) {
        return error_from_code("Cannot create folder " + dir.string(),
                               ec ? ec : std::make_error_code(std::errc::not_a_directory));
    }
    return Ok{};
}

Result<std::filesystem::path> get_app_data_dir()
{
    auto dir = folders_for(current_os(), home_dir(), process_env()).data_dir;
    if (auto made = ensure_dir(dir); !made) {
        return made.error();
    }
    return dir;
}

Result<std::filesystem::path> get_default_recordings_dir()
{
    auto dir = folders_for(current_os(), home_dir(), process_env()).default_recordings_dir;
    if (auto made = ensure_dir(dir); !made) {
        return made.error();
    }
    return dir;
}

Result<std::filesystem::path> get_creators_path()
{
    return with_file(CREATORS_FILE);
}
Result<std::filesystem::path> get_recordings_meta_path()
{
    return with_file(RECORDINGS_FILE);
}
Result<std::filesystem::path> get_settings_path()
{
    return with_file(SETTINGS_FILE);
}

}  // namespace orvella::config
