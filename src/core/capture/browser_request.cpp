#include "core/capture/browser_request.hpp"

#include <atomic>
#include <charconv>
#include <system_error>

#include "core/base/proxy.hpp"
#include "core/base/text.hpp"
#include "core/platform/ca_bundle.hpp"
#include "core/platform/install_layout.hpp"
#include "core/platform/piped_child.hpp"
#include "core/services/logging.hpp"

namespace orvella::browser {
namespace {

std::atomic<bool> fallback_warned{false};

// A value for curl's config syntax: quoted, with the characters that could
// end the value or the line escaped, so that no text can add an option.
std::string quoted(std::string_view value)
{
    std::string out = "\"";
    for (const char ch : value) {
        switch (ch) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        default:
            out.push_back(ch);
        }
    }
    out += '"';
    return out;
}

std::string seconds(std::chrono::milliseconds value)
{
    const auto ms = value.count() < 1 ? 1 : value.count();
    std::string text = std::to_string(ms / 1000) + ".";
    const auto fraction = std::to_string(1000 + ms % 1000);
    return text + fraction.substr(1);
}

// The last line of the tool's error output without "curl: ", e.g.
// "(7) Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server".
std::string tool_error_text(const std::string& err, int exit_code)
{
    std::string message(text::trim(err));
    if (const auto newline = message.rfind('\n'); newline != std::string::npos) {
        message = std::string(text::trim(std::string_view(message).substr(newline + 1)));
    }
    if (message.starts_with("curl: ")) {
        message.erase(0, 6);
    }
    if (message.empty()) {
        return std::string(TOOL_NAME) + " ended with exit code " + std::to_string(exit_code);
    }
    return message;
}

}  // namespace

const http::Headers& chrome_headers()
{
    static const http::Headers headers{
        {"sec-ch-ua", R"("Google Chrome";v="123", "Not:A-Brand";v="8", "Chromium";v="123")"},
        {"sec-ch-ua-mobile", "?0"},
        {"sec-ch-ua-platform", "\"macOS\""},
        {"Upgrade-Insecure-Requests", "1"},
        {"User-Agent", std::string(CHROME_USER_AGENT)},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
                   "application/signed-exchange;v=b3;q=0.7"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-User", "?1"},
        {"Sec-Fetch-Dest", "document"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"Accept-Language", "en-US,en;q=0.9"},
    };
    return headers;
}

binaries::ToolPlaces curl_impersonate_places(const install_layout::InstallLayout& layout, config::Os os)
{
    auto places = binaries::places_for(layout, os);
    places.tool_dir = layout.packaged ? layout.app_root / "vendor" / std::string(TOOL_NAME) /
                                            std::string(install_layout::platform_folder_name(places.os))
                                      : layout.app_root / ".tools" / "bin";
    return places;
}

binaries::ToolPlaces curl_impersonate_places()
{
    return curl_impersonate_places(install_layout::current_layout(), config::current_os());
}

Result<binaries::ToolPath> locate_curl_impersonate(const binaries::ToolPlaces& places)
{
    auto found = binaries::find_tool(TOOL_NAME, places);
    if (found || !places.managed_bin_dir) {
        return found;
    }
    // A data folder whose bin folder cannot be made must not stop live
    // checks: the tool is looked for in the other places.
    binaries::ToolPlaces without_managed = places;
    without_managed.managed_bin_dir = nullptr;
    return binaries::find_tool(TOOL_NAME, without_managed);
}

std::string tool_config(const PageRequest& request, const std::optional<std::filesystem::path>& ca_file)
{
    std::string config;
    const auto line = [&config](std::string_view option, std::string_view value) {
        config.append(option).append(" = ").append(quoted(value)).append("\n");
    };
    line("url", request.url);
    line("user-agent", CHROME_USER_AGENT);
    // An empty proxy also keeps the tool from taking one from the environment.
    line("proxy", request.proxy.value_or(""));
    line("noproxy", "");
    line("max-time", seconds(request.timeout));
    line("connect-timeout", seconds(std::min(request.timeout, std::chrono::milliseconds(10000))));
    config += "location\n";
    line("max-redirs", "10");
    line("proto", "=http,https");
    // Once on TLS, a redirect may not take the request off it.
    line("proto-redir", text::is_https(request.url) ? "=https" : "=http,https");
    line("max-filesize", std::to_string(request.max_body_bytes));
    config += "silent\nshow-error\n";
    if (ca_file) {
        line("cacert", ca_file->string());
        line("proxy-cacert", ca_file->string());
    }
    // The status follows the body on a line of its own.
    line("write-out", "\n%{http_code}");
    return config;
}

Result<Page> fetch_with_tool(const std::filesystem::path& tool, const PageRequest& request)
{
    PageRequest checked = request;
    if (request.proxy) {
        auto proxy = curl_proxy_url(*request.proxy);
        if (!proxy) {
            return proxy.error();
        }
        checked.proxy = std::move(proxy.value());
    }
    auto trust = http::CaBundleFile::create();
    if (!trust) {
        return trust.error();
    }
    std::optional<std::filesystem::path> ca_file;
    if (trust.value()) {
        ca_file = trust.value()->path();
    }

    platform::PipedRun run;
    // -q first: no .curlrc may change the request.
    run.argv = {tool.string(), "-q", "-K", "-"};
    run.set_env = {{"CURL_IMPERSONATE", std::string(IMPERSONATE_TARGET)}};
    run.unset_env = {"CURL_IMPERSONATE_HEADERS",
                     "CURL_HOME",
                     "http_proxy",
                     "HTTP_PROXY",
                     "https_proxy",
                     "HTTPS_PROXY",
                     "all_proxy",
                     "ALL_PROXY",
                     "no_proxy",
                     "NO_PROXY"};
    run.input = tool_config(checked, ca_file);
    run.deadline = request.timeout + std::chrono::milliseconds(5000);
    run.max_output = request.max_body_bytes + 16;

    auto result = platform::run_piped(run);
    if (!result) {
        return result.error();
    }
    auto& output = result.value();
    if (output.exit_code != 0) {
        std::string text = tool_error_text(output.err, output.exit_code);
        if (checked.proxy) {
            text = redact_proxy_password(std::move(text), *checked.proxy);
        }
        return Error{text};
    }
    const auto newline = output.out.rfind('\n');
    Page page;
    if (newline == std::string::npos) {
        return Error{std::string(TOOL_NAME) + " gave no status"};
    }
    const std::string_view code = std::string_view(output.out).substr(newline + 1);
    if (std::from_chars(code.data(), code.data() + code.size(), page.status).ec != std::errc{}) {
        return Error{std::string(TOOL_NAME) + " gave no status"};
    }
    output.out.resize(newline);
    page.body = std::move(output.out);
    return page;
}

Result<Page> fetch_with_libcurl(const PageRequest& request)
{
    http::Request plain;
    plain.url = request.url;
    plain.headers = chrome_headers();
    plain.proxy = request.proxy;
    plain.timeout = request.timeout;
    plain.connect_timeout = std::min(request.timeout, std::chrono::milliseconds(10000));
    plain.max_body_bytes = request.max_body_bytes;
    auto response = http::send(plain);
    if (!response) {
        return response.error();
    }
    return Page{response.value().status, std::move(response.value().body)};
}

Result<Page> fetch_page(const PageRequest& request)
{
    return fetch_page(request, curl_impersonate_places());
}

Result<Page> fetch_page(const PageRequest& request, const binaries::ToolPlaces& places)
{
    auto tool = locate_curl_impersonate(places);
    if (!tool) {
        return Error{"cannot look for curl-impersonate: " + tool.error().message};
    }
    if (tool.value()) {
        return fetch_with_tool(*tool.value(), request);
    }
    if (!fallback_warned.exchange(true)) {
        logging::get_logger("browser_request")
            ->warn("curl-impersonate was not found: live pages are requested without the Chrome 123 "
                   "browser fingerprint");
    }
    return fetch_with_libcurl(request);
}

bool fallback_warning_given()
{
    return fallback_warned.load();
}

}  // namespace orvella::browser
