#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"
#include "core/base/version.hpp"

namespace orvella::config {

inline constexpr std::string_view APP_NAME = "Orvella";
inline constexpr std::string_view APP_DISPLAY_NAME = "Orvella";
inline constexpr std::string_view APP_VERSION = version::TEXT;  // the project's VERSION in CMake
inline constexpr int DEFAULT_POLL_INTERVAL_SECONDS = 60;
// The ceiling on requests per second to the video site, and its range.
inline constexpr int DEFAULT_MAX_REQUESTS_PER_SECOND = 5;
inline constexpr int MIN_REQUESTS_PER_SECOND = 1;
inline constexpr int MAX_REQUESTS_PER_SECOND = 50;
inline constexpr std::array<std::pair<int, std::string_view>, 9> POLL_INTERVAL_OPTIONS{{
    {5, "5 seconds"},
    {10, "10 seconds"},
    {15, "15 seconds"},
    {30, "30 seconds"},
    {60, "60 seconds"},
    {120, "2 minutes"},
    {180, "3 minutes"},
    {300, "5 minutes"},
    {600, "10 minutes"},
}};
inline constexpr std::array<std::string_view, 2> DEPENDENCIES{"ffmpeg", "ffprobe"};
inline constexpr std::string_view PLATFORM = "tiktok";
inline constexpr int PAGE_SIZE = 20;

inline constexpr std::string_view CREATORS_FILE = "creators.json";
inline constexpr std::string_view RECORDINGS_FILE = "recordings.json";
inline constexpr std::string_view SETTINGS_FILE = "settings.json";
inline constexpr std::string_view DEVICE_ID_FILE = "device_id.cache";
inline constexpr std::string_view BIN_DIR = "bin";

// Host values. Each has a built-in default and an environment override, so
// tests and self-hosted services can point the application elsewhere.
inline constexpr std::string_view DEFAULT_WEB_BASE_URL = "https://www.tiktok.com";
// The video site's host for room information.
inline constexpr std::string_view DEFAULT_WEBCAST_BASE_URL = "https://webcast.tiktok.com";
inline constexpr std::string_view DEFAULT_API_BASE_URL = "https://api.orvella.app/api";
inline constexpr std::string_view DEFAULT_DOWNLOAD_BASE_URL = "https://www.gyan.dev";
inline constexpr std::string_view DEFAULT_MAC_MIRROR_1_URL = "https://ffmpeg.martin-riedl.de";
inline constexpr std::string_view DEFAULT_MAC_MIRROR_2_URL = "https://evermeet.cx";
inline constexpr std::string_view DEFAULT_SUPPORT_EMAIL = "support@orvella.app";

// The built-in values under their product names; api_base_url() and
// support_email() apply the environment overrides on top.
inline constexpr std::string_view API_BASE_URL = DEFAULT_API_BASE_URL;
inline constexpr std::string_view SUPPORT_EMAIL = DEFAULT_SUPPORT_EMAIL;

std::string web_base_url();                   // ORVELLA_WEB_BASE_URL, no trailing "/"
std::string webcast_base_url();               // ORVELLA_WEBCAST_BASE_URL, no trailing "/"
std::string api_base_url();                   // ORVELLA_API_BASE_URL (API_BASE_URL), ends in "/api"
std::string download_base_url();              // ORVELLA_DOWNLOAD_BASE_URL
std::string mac_mirror_1_url();               // ORVELLA_MAC_MIRROR_1_URL
std::string mac_mirror_2_url();               // ORVELLA_MAC_MIRROR_2_URL
std::string support_email();                  // ORVELLA_SUPPORT_EMAIL
std::optional<std::string> ca_bundle_path();  // ORVELLA_CA_BUNDLE, absent when unset or empty

enum class Os { Linux, MacOs, Windows };

// The system this build runs on.
Os current_os();

// Reads one environment variable; absent when it is not set at all.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_env();

struct Folders {
    std::filesystem::path data_dir;
    std::filesystem::path default_recordings_dir;
};

// The per-platform folder rules, without touching the disk. An empty APPDATA
// counts as unset, so the data folder never becomes a relative path.
Folders folders_for(Os os, const std::filesystem::path& home, const EnvLookup& env);

// The user's home folder: HOME (USERPROFILE on Windows), else the password database.
std::filesystem::path home_dir();

// These create the folder (with missing parents) at every call.
Result<std::filesystem::path> get_app_data_dir();
Result<std::filesystem::path> get_default_recordings_dir();
Result<std::filesystem::path> get_creators_path();
Result<std::filesystem::path> get_recordings_meta_path();
Result<std::filesystem::path> get_settings_path();

// Creates a folder and its parents; an existing folder is fine.
Status ensure_dir(const std::filesystem::path& dir);

}  // namespace orvella::config
