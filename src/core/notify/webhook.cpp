#include "core/notify/webhook.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <curl/curl.h>

#include "core/base/config.hpp"
#include "core/platform/http.hpp"

namespace orvella::webhook {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Secrets shorter than this are not hunted for in free text: replacing
// "api" or "v1" everywhere would garble the message and hide nothing.
constexpr std::size_t SHORTEST_SECRET = 4;

// The handle is empty when libcurl cannot create one or cannot parse the text. Unknown schemes are
// let through on purpose, so that check_url can answer them with its own message about http and
// https.
UrlHandle parse(std::string_view url)
{
    UrlHandle handle(curl_url(), curl_url_cleanup);
    if (!handle) {
        return handle;
    }
    // libcurl needs a terminated string, which a string_view does not promise.
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        handle.reset();
    }
    return handle;
}

// A part the address does not have, such as a query, comes back as nullopt. libcurl allocates the
// value, so it is copied and then released with curl_free.
std::optional<std::string> part(const UrlHandle& handle, CURLUPart which, unsigned flags = 0)
{
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string out(value);
    curl_free(value);
    return out;
}

bool has_forbidden_character(std::string_view url)
{
    return std::any_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, a UTF-8 byte above 0x7F would be negative and count as a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

void replace_all(std::string& text, const std::string& secret, std::string_view with)
{
    // An empty text is found at every position, so the loop below would not end.
    if (secret.empty()) {
        return;
    }
    // The search goes on behind the inserted text. That matters when the replacement contains the
    // secret, as when the shown address is the original plus a slash; starting over would loop
    // forever.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + with.size())) {
        text.replace(at, secret.size(), with);
    }
}

// Pieces of `whole` between any of `separators`.
std::vector<std::string> pieces(const std::string& whole, std::string_view separators)
{
    // With the separators "&=", "a=b&c" gives "a", "b" and "c". Neighbouring separators give empty
    // pieces, which redact later skips as too short.
    std::vector<std::string> out;
    std::string current;
    for (const char c : whole) {
        if (separators.find(c) != std::string_view::npos) {
            out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    out.push_back(std::move(current));
    return out;
}

}  // namespace

Status check_url(std::string_view url)
{
    if (url.empty()) {
        return Error{"no notification address is set"};
    }
    // Comes before parsing because the parser gets a C string: it would stop at a zero byte and
    // not see what follows.
    if (has_forbidden_character(url)) {
        return Error{"the notification address holds spaces or control characters"};
    }
    const UrlHandle handle = parse(url);
    if (!handle) {
        return Error{"the notification address is not a web address"};
    }
    const auto scheme = part(handle, CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
        return Error{"the notification address must start with http:// or https://"};
    }
    const auto host = part(handle, CURLUPART_HOST);
    if (!host || host->empty()) {
        return Error{"the notification address has no host"};
    }
    return Ok{};
}

std::string redacted_url(std::string_view url)
{
    const UrlHandle handle = parse(url);
    // What cannot be taken apart cannot be shown in part, so all of it is hidden.
    if (!handle) {
        return "***";
    }
    std::string shown = part(handle, CURLUPART_SCHEME).value_or("");
    std::string host = part(handle, CURLUPART_HOST).value_or("");
    for (char& c : host) {  // host names have no case; show them as browsers do
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (shown.empty() || host.empty()) {
        return "***";
    }
    shown += "://";
    if (part(handle, CURLUPART_USER) || part(handle, CURLUPART_PASSWORD)) {
        shown += "***@";
    }
    shown += host;
    // Present only when the address itself names a port, as no default is asked for.
    if (const auto port = part(handle, CURLUPART_PORT)) {
        shown += ":" + *port;
    }
    const std::string path = part(handle, CURLUPART_PATH).value_or("/");
    // A query or fragment counts as hidden content even when the path is just "/".
    const bool more =
        (path != "/" && !path.empty()) || part(handle, CURLUPART_QUERY) || part(handle, CURLUPART_FRAGMENT);
    shown += more ? "/***" : "/";
    return shown;
}

std::string redact(std::string text, std::string_view url)
{
    if (url.empty()) {
        return text;
    }
    const std::string whole(url);
    const std::string shown = redacted_url(url);
    // The whole address goes first, while it is still intact in the text; the parts are for
    // messages that quote only a piece of it.
    replace_all(text, whole, shown);

    std::vector<std::string> secrets;
    if (const UrlHandle handle = parse(url)) {
        // Each part is collected as written and percent-decoded, since a message may quote either:
        // "p%40ss" and "p@ss". The host is not collected, as the shown address keeps it.
        for (const unsigned flags : {0U, static_cast<unsigned>(CURLU_URLDECODE)}) {
            for (const CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
                if (auto value = part(handle, which, flags)) {
                    secrets.push_back(*value);
                    for (auto& piece : pieces(*value, "&=")) {
                        secrets.push_back(std::move(piece));
                    }
                }
            }
            if (auto path = part(handle, CURLUPART_PATH, flags); path && *path != "/") {
                secrets.push_back(*path);
                for (auto& piece : pieces(*path, "/")) {
                    secrets.push_back(std::move(piece));
                }
            }
        }
    }
    // Longest first, so that a part is never left half replaced by a piece of it.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) {
        // A part that also occurs in the shown address is left alone: it is visible there anyway,
        // and replacing it would garble the address inserted above.
        if (secret.size() >= SHORTEST_SECRET && shown.find(secret) == std::string::npos) {
            replace_all(text, secret, "***");
        }
    }
    return text;
}

Status post(std::string_view url, const Json& document, std::chrono::milliseconds timeout)
{
    if (auto checked = check_url(url); !checked) {
        return checked;
    }
    http::Request request;
    request.method = "POST";
    request.url = std::string(url);
    request.headers = {{"Content-Type", "application/json"},
                       {"User-Agent", std::string(config::APP_DISPLAY_NAME) + "/" + std::string(config::APP_VERSION)}};
    request.body = to_json_text(document);
    request.proxy.reset();  // direct: the live checks' proxy is not for this
    request.timeout = timeout;
    request.connect_timeout = timeout;
    // A redirect could carry the token to another host.
    request.follow_redirects = false;
    // The answer is not needed; a large one is read and dropped.
    request.on_data = [](std::string_view) { return true; };
    auto answer = http::send(request);
    if (!answer) {
        // The transport's message may quote the address, so it is redacted; the error code is kept
        // for the caller.
        return Error{redact(answer.error().message, url), answer.error().code};
    }
    const long status = answer.value().status;
    // Only 200 to 299 counts as delivered. Redirects are not followed, so a 302 ends here as an
    // error too.
    if (status < 200 || status > 299) {
        return Error{"the server answered HTTP " + std::to_string(status)};
    }
    return Ok{};
}

}  // namespace orvella::webhook
