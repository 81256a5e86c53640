#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/capture/browser_request.hpp"
#include "core/capture/live_check_result.hpp"

namespace orvella {

// The username in what a user typed or pasted: a plain name ("@name",
// "name/") or a URL whose first path segment is the name ("https://host/@name/live",
// "www.host/@name"). Null when nothing usable is left.
//
// URLs are taken apart by libcurl's URL parser (CURLU, any scheme, spaces
// allowed, path kept as written). What it rejects (an unclosed "[" in the
// host, characters no host may hold, a bad port, a URL without a host) gives
// the trimmed text less its leading "@" characters.
std::optional<std::string> parse_creator_input(std::optional<std::string_view> raw);

// The username in what a user typed, held to the site's rules: for adding a
// creator. A plain name ("name", "@name", "name/") or an http(s) address of
// the site (tiktok.com and its www., m., vm. and vt. hosts, or the
// configured site's host) whose
// first path segment is "@name"; the name is 1 to 24 letters, digits, "_"
// or "." (a stored name can then be printed and put in a URL as it is). The
// error's message tells the user what to enter instead: empty input,
// another site or scheme, a page of the site that is not a creator's (a
// short link among them: its code is not the name), an impossible name.
Result<std::string> creator_username(std::string_view raw);

// "{web base}/@{username}" for a username (blanks and leading "@" removed);
// null when nothing is left. The username is percent-encoded as a path segment.
std::optional<std::string> creator_profile_url(std::optional<std::string_view> username);

// Where a probe reads the proxy address from, before every check.
using ProxySource = std::function<std::optional<std::string>()>;

// Called before every request to the video site (the live page, its
// room-information endpoint); it may wait, for the monitor's rate ceiling.
// False: make no request, the monitor is stopping.
using SiteRequestGate = std::function<bool()>;

struct ProbeOptions {
    // Empty: no proxy. Whoever builds the probe decides where the address
    // comes from (the application: the settings store).
    ProxySource proxy_source;
    // How the live page is fetched; browser::fetch_page when empty.
    std::function<Result<browser::Page>(const browser::PageRequest&)> fetch_page;
    // Empty: every request goes ahead at once.
    SiteRequestGate before_site_request;
    std::chrono::milliseconds page_timeout{20000};
    std::chrono::milliseconds room_info_timeout{15000};
};

// One live check of one creator: whether the creator is live now and, if
// so, the stream URL and title. A fresh probe is made for every check.
class TikTok final {
public:
    explicit TikTok(ProbeOptions options = {});

    // The check as one value. Never throws: every failure logs one line and
    // answers not live. A stream address that is not http, https or rtmp
    // (a local file, another protocol) is logged and left out, so that only
    // a safe address ever reaches the encoder.
    //
    // A live page without stream data sends the check to the backend's room
    // information; when that fails or gives no stream address, to the video
    // site's own room-information endpoint ("{webcast base}/webcast/room/
    // info/?aid=1988&room_id=…"), through the same browser request and
    // proxy as the page. A gate that refuses gives a cancelled result.
    LiveCheckResult check(std::string_view username);

    // `check` as a flag with getters: true when the creator is live; the
    // getters give what the last check found, meaningful after true only.
    bool check_live(std::string_view username);
    [[nodiscard]] const std::optional<std::string>& get_stream_url() const { return last_.stream_url; }
    [[nodiscard]] const std::optional<std::string>& get_stream_title() const { return last_.title; }
    // Whether the last check got the site's firewall page ("Please wait...")
    // instead of an answer: the creator may be live without our knowing.
    [[nodiscard]] bool last_check_blocked() const { return last_.blocked; }

private:
    Result<LiveCheckResult> run_check(const std::string& username);
    // The stream data the page lacks: the backend first, then the site.
    Result<LiveCheckResult> ask_room_info(const std::string& username, const std::string& room_id);
    [[nodiscard]] std::optional<std::string> proxy() const;

    ProbeOptions options_;
    LiveCheckResult last_;
};

}  // namespace orvella
