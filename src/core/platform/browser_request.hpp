#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/platform/http.hpp"
#include "core/result.hpp"

namespace orvella::browser {

// The browser whose TLS and HTTP/2 fingerprint the live-page request presents.
inline constexpr std::string_view IMPERSONATE_TARGET = "chrome123";
inline constexpr std::string_view CHROME_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/123.0.0.0 Safari/537.36";
inline constexpr std::string_view TOOL_NAME = "curl-impersonate";
inline constexpr std::string_view TOOL_PATH_ENV = "CURL_IMPERSONATE_PATH";

// Chrome 123's request headers for a page opened from the address bar, in its order.
const http::Headers& chrome_headers();

// Where the curl-impersonate tool may be, in order of preference.
struct ToolSearch {
    config::EnvLookup env;                                 // for CURL_IMPERSONATE_PATH and PATH
    std::optional<std::filesystem::path> managed_bin_dir;  // <data folder>/bin
    std::vector<std::filesystem::path> app_dirs;           // folders that ship with the application
};

// The search of this process: its environment, the data folder's "bin",
// the executable's folder (and its "bin"), and the set-up tool folder of a
// source tree.
ToolSearch default_tool_search();

// The tool's absolute path: the environment override when it names a
// regular file, else the first regular file in the folders, else the first
// executable one on PATH. Absent when there is none.
std::optional<std::filesystem::path> locate_curl_impersonate(const ToolSearch& search);

struct PageRequest {
    std::string url;
    std::optional<std::string> proxy;          // same schemes as http::Request
    std::chrono::milliseconds timeout{20000};  // the whole exchange
    std::size_t max_body_bytes = std::size_t{64} << 20;
};

struct Page {
    long status = 0;
    std::string body;
};

// Through the tool with Chrome 123's fingerprint. The URL, proxy, User-Agent
// and time-out reach it as a config on standard input, never as arguments.
Result<Page> fetch_with_tool(const std::filesystem::path& tool, const PageRequest& request);

// Through libcurl with Chrome 123's headers but libcurl's own TLS fingerprint.
Result<Page> fetch_with_libcurl(const PageRequest& request);

// Looks the tool up for every request, so that one installed later is used;
// without it, the libcurl way and one warning per process.
Result<Page> fetch_page(const PageRequest& request);
Result<Page> fetch_page(const PageRequest& request, const ToolSearch& search);

// Whether this process has warned that the fingerprint is unavailable.
bool fallback_warning_given();

// The config text the tool reads (`-K -`); `ca_file` replaces its trust store.
std::string tool_config(const PageRequest& request, const std::optional<std::filesystem::path>& ca_file);

}  // namespace orvella::browser
