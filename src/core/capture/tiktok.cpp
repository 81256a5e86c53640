#include "core/capture/tiktok.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <vector>

#include <curl/curl.h>

#include "core/base/config.hpp"
#include "core/base/text.hpp"
#include "core/capture/live_state.hpp"
#include "core/platform/http.hpp"
#include "core/services/logging.hpp"

namespace orvella {
namespace {

std::string_view strip_leading(std::string_view text, char ch)
{
    while (!text.empty() && text.front() == ch) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view strip_both(std::string_view text, char ch)
{
    text = strip_leading(text, ch);
    while (!text.empty() && text.back() == ch) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::string> non_empty(std::string_view text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A part of `url` as written (empty when it has none), or absent when
// libcurl's URL parser rejects the URL.
std::optional<std::string> url_part(const std::string& url, CURLUPart part)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle) {
        return std::nullopt;
    }
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS;
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) {
        return std::nullopt;
    }
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::string();
    }
    std::string out(value);
    curl_free(value);
    return out;
}

// The path of `url` as written, or absent when libcurl's URL parser rejects it.
std::optional<std::string> url_path(const std::string& url)
{
    return url_part(url, CURLUPART_PATH);
}

// The site's usernames: letters, digits, "_" and ".", 1 to 24 of them.
constexpr std::size_t MAX_USERNAME = 24;
// Longer input is neither a username nor a profile address worth reading.
constexpr std::size_t MAX_CREATOR_INPUT = 1024;

constexpr std::string_view NO_USERNAME = "Enter a TikTok username or profile URL.";
constexpr std::string_view NOT_A_USERNAME =
    "This is not a possible TikTok username: letters, digits, '_' and '.', at most 24 characters.";
constexpr std::string_view OTHER_SITE =
    "This is not a TikTok address: enter a username or a profile URL such as https://www.tiktok.com/@name.";
constexpr std::string_view NO_CREATOR_IN_URL =
    "This TikTok address names no creator: enter a profile URL such as https://www.tiktok.com/@name.";

Error refused(std::string_view why)
{
    return Error{std::string(why), std::make_error_code(std::errc::invalid_argument)};
}

bool possible_username(std::string_view name)
{
    return !name.empty() && name.size() <= MAX_USERNAME && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

// The site's own hosts (short links' among them), and the configured site's.
bool site_host(std::string_view host)
{
    const std::string lowered = text::lower(host);
    if (lowered == "tiktok.com" || lowered == "www.tiktok.com" || lowered == "m.tiktok.com" ||
        lowered == "vm.tiktok.com" || lowered == "vt.tiktok.com") {
        return true;
    }
    const auto configured = url_part(config::web_base_url(), CURLUPART_HOST);
    return configured && !configured->empty() && text::lower(*configured) == lowered;
}

Result<std::string> username_in_url(const std::string& url)
{
    const auto scheme = url_part(url, CURLUPART_SCHEME);
    const auto host = url_part(url, CURLUPART_HOST);
    const auto path = url_path(url);
    if (!scheme || !host || !path) {
        return refused(OTHER_SITE);
    }
    const std::string lowered_scheme = text::lower(*scheme);
    if ((lowered_scheme != "https" && lowered_scheme != "http") || !site_host(*host)) {
        return refused(OTHER_SITE);
    }
    // A creator's pages are "/@name", "/@name/live", "/@name/video/…"; any
    // other page of the site (a short link's code, "/explore") names nobody.
    std::string_view rest = *path;
    while (rest.starts_with('/')) {
        rest.remove_prefix(1);
    }
    const std::string_view segment = rest.substr(0, rest.find_first_of("/;"));
    if (segment.empty() || segment == "@") {
        return refused(NO_USERNAME);
    }
    if (!segment.starts_with('@')) {
        return refused(NO_CREATOR_IN_URL);
    }
    const std::string_view name = segment.substr(1);
    if (!possible_username(name)) {
        return refused(NOT_A_USERNAME);
    }
    return std::string(name);
}

std::shared_ptr<spdlog::logger> log()
{
    return logging::get_logger("tiktok");
}

// The firewall's page says "Please wait...". A creator's own title or bio in
// the page state may say so too, and must not make a live stream look blocked.
bool firewall_page(std::string_view body, std::optional<std::string_view> state)
{
    constexpr std::string_view MARKER = "Please wait...";
    if (!state) {
        return body.find(MARKER) != std::string_view::npos;
    }
    const auto state_start = static_cast<std::size_t>(state->data() - body.data());
    return body.substr(0, state_start).find(MARKER) != std::string_view::npos ||
           body.substr(state_start + state->size()).find(MARKER) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> parse_creator_input(std::optional<std::string_view> raw)
{
    const std::string_view input = text::trim(raw.value_or(std::string_view{}));
    if (input.empty()) {
        return std::nullopt;
    }
    if (input.find("://") == std::string_view::npos && !input.starts_with("www.")) {
        // A plain name: "@" is removed before "/", so "/@name" keeps its "@".
        return non_empty(strip_both(strip_leading(input, '@'), '/'));
    }
    const std::string url =
        input.find("://") == std::string_view::npos ? "https://" + std::string(input) : std::string(input);
    auto path = url_path(url);
    if (!path) {
        return non_empty(strip_leading(input, '@'));
    }
    // ";" parameters belong to the last segment only, as in a classic URL split.
    const auto last_slash = path->rfind('/');
    if (const auto params = path->find(';', last_slash == std::string::npos ? 0 : last_slash);
        params != std::string::npos) {
        path->erase(params);
    }
    std::string_view rest = strip_both(*path, '/');
    while (!rest.empty()) {
        const auto end = rest.find('/');
        const auto segment = rest.substr(0, end);
        if (!segment.empty()) {
            return non_empty(strip_leading(segment, '@'));
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return std::nullopt;
}

Result<std::string> creator_username(std::string_view raw)
{
    const std::string_view input = text::trim(raw);
    if (input.empty()) {
        return refused(NO_USERNAME);
    }
    if (input.size() > MAX_CREATOR_INPUT) {
        return refused(NOT_A_USERNAME);
    }
    if (input.find("://") != std::string_view::npos) {
        return username_in_url(std::string(input));
    }
    const std::string_view name = strip_both(strip_leading(input, '@'), '/');
    // "host/…" without a scheme is an address too.
    if (!input.starts_with('@') && name.find('/') != std::string_view::npos) {
        return username_in_url("https://" + std::string(input));
    }
    if (name.empty()) {
        return refused(NO_USERNAME);
    }
    if (!possible_username(name)) {
        return refused(NOT_A_USERNAME);
    }
    return std::string(name);
}

std::optional<std::string> creator_profile_url(std::optional<std::string_view> username)
{
    const auto name = strip_leading(text::trim(username.value_or(std::string_view{})), '@');
    if (name.empty()) {
        return std::nullopt;
    }
    return config::web_base_url() + "/@" + text::percent_encode(name);
}

TikTok::TikTok(ProbeOptions options) : options_(std::move(options)) {}

LiveCheckResult TikTok::check(std::string_view username_text)
{
    const std::string username(username_text);
    std::string failure;
    try {
        // The turn comes first, so the log line tells when the request went out.
        if (options_.before_site_request && !options_.before_site_request()) {
            LiveCheckResult cancelled;
            cancelled.cancelled = true;
            return cancelled;
        }
        log()->info("Checking live status for {}", username);
        auto checked = run_check(username);
        if (checked) {
            LiveCheckResult result = std::move(checked.value());
            // The address goes to the encoder as its input: a page must not be
            // able to point it at a local file or another protocol.
            if (result.stream_url && !result.stream_url->empty() && !text::is_stream_address(*result.stream_url)) {
                log()->warn("Not recording {}: the stream address is not an http, https or rtmp address", username);
                result.stream_url.reset();
            }
            return result;
        }
        failure = checked.error().message;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unexpected failure";
    }
    try {
        log()->error("Error checking live status for {}: {}", username, failure);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a failed log line must not escape either
    }
    LiveCheckResult failed;
    failed.error = std::move(failure);
    return failed;
}

bool TikTok::check_live(std::string_view username)
{
    last_ = check(username);
    return last_.live;
}

std::optional<std::string> TikTok::proxy() const
{
    if (!options_.proxy_source) {
        return std::nullopt;
    }
    try {
        return options_.proxy_source();
    } catch (...) {
        return std::nullopt;  // unreadable settings mean no proxy
    }
}

Result<LiveCheckResult> TikTok::run_check(const std::string& username)
{
    browser::PageRequest request;
    request.url = config::web_base_url() + "/@" + text::percent_encode(username) + "/live";
    request.timeout = options_.page_timeout;
    request.proxy = proxy();
    auto page = options_.fetch_page ? options_.fetch_page(request) : browser::fetch_page(request);
    if (!page) {
        return page.error();
    }
    const std::string& body = page.value().body;

    LiveCheckResult result;
    const auto state = live_state::extract_state(body);
    if (firewall_page(body, state)) {
        result.blocked = true;
        log()->info("IP Blocked By WAF while checking live status for {}", username);
        return result;
    }
    if (!state) {
        log()->info("Failed to extract stream data for {}", username);
        return result;
    }
    auto reading = live_state::read_state(*state);
    if (!reading) {
        return reading.error();
    }
    switch (reading.value().verdict) {
    case live_state::Verdict::NoLiveRoom:
        log()->info("No Live Room Info found for {}", username);
        return result;
    case live_state::Verdict::NotStreaming:
        log()->info("{} is not streaming yet.", username);
        return result;
    case live_state::Verdict::Live:
        result.live = true;
        result.stream_url = std::move(reading.value().stream_url);
        result.title = std::move(reading.value().title);
        return result;
    case live_state::Verdict::NeedsRoomInfo:
        break;
    }
    return ask_room_info(username, reading.value().room_id);
}

Result<LiveCheckResult> TikTok::ask_room_info(const std::string& username, const std::string& room_id)
{
    LiveCheckResult result;
    result.live = true;

    // Plain request: no fingerprint, no proxy, no headers of our own. The
    // room id is percent-encoded so that it can never add query parameters.
    std::optional<std::string> backend_failure;
    http::Request room_info;
    room_info.url = http::with_query(config::api_base_url() + "/tiktok/room_info", "iyara", room_id);
    room_info.timeout = options_.room_info_timeout;
    room_info.connect_timeout = std::min(options_.room_info_timeout, std::chrono::milliseconds(10000));
    room_info.max_body_bytes = std::size_t{4} << 20;  // the answer is a few hundred bytes
    if (auto answer = http::send(room_info); !answer) {
        backend_failure = "room info: " + answer.error().message;
    } else if (auto info = live_state::read_room_info(answer.value().body); !info) {
        backend_failure = info.error().message;
    } else {
        result.stream_url = std::move(info.value().stream_url);
        result.title = std::move(info.value().title);
    }
    if (result.stream_url) {
        return result;
    }

    // The site's own endpoint, asked like the page, so that detection does
    // not hang on our backend.
    if (options_.before_site_request && !options_.before_site_request()) {
        LiveCheckResult cancelled;
        cancelled.cancelled = true;
        return cancelled;
    }
    std::optional<std::string> site_failure;
    browser::PageRequest request;
    request.url = config::webcast_base_url() + "/webcast/room/info/?aid=1988&room_id=" + text::percent_encode(room_id);
    request.timeout = options_.room_info_timeout;
    request.proxy = proxy();
    request.max_body_bytes = live_state::MAX_WEBCAST_ANSWER_BYTES;
    auto fetched = options_.fetch_page ? options_.fetch_page(request) : browser::fetch_page(request);
    if (!fetched) {
        site_failure = "webcast room info: " + fetched.error().message;
    } else if (auto room = live_state::read_webcast_room_info(fetched.value().body); !room) {
        site_failure = room.error().message;
    } else if (room.value().stream_url) {
        result.stream_url = std::move(room.value().stream_url);
        if (!result.title) {
            result.title = std::move(room.value().title);
        }
        return result;
    } else if (room.value().live == false) {
        // The page was a moment behind: the stream has ended.
        log()->info("{} is not streaming yet.", username);
        return LiveCheckResult{};
    }
    if (backend_failure) {
        return Error{*backend_failure + (site_failure ? "; " + *site_failure : std::string())};
    }
    return result;  // live, with nothing to record
}

}  // namespace orvella
