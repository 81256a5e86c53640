#include "core/base/proxy.hpp"

#include <algorithm>
#include <vector>

#include "core/base/text.hpp"

namespace orvella {
namespace {

// Schemes are ASCII; other bytes are left as they are.
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%XX" becomes its byte; anything else, a lone "%" included, stays as it is.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with)
{
    if (what.empty()) {
        return;
    }
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

std::string normalise_scheme(std::string_view scheme)
{
    std::string lowered = ascii_lower(text::trim(scheme));
    const bool known =
        std::find(PROXY_SCHEME_OPTIONS.begin(), PROXY_SCHEME_OPTIONS.end(), lowered) != PROXY_SCHEME_OPTIONS.end();
    return known ? lowered : std::string(DEFAULT_PROXY_SCHEME);
}

ProxySettings normalised_proxy(ProxySettings proxy)
{
    proxy.scheme = normalise_scheme(proxy.scheme);
    proxy.host = std::string(text::trim(proxy.host));
    proxy.port = std::string(text::trim(proxy.port));
    proxy.username = std::string(text::trim(proxy.username));
    return proxy;
}

bool proxy_needs_password(const ProxySettings& proxy)
{
    return proxy.enabled && !text::trim(proxy.host).empty() && !text::trim(proxy.port).empty() &&
           !text::trim(proxy.username).empty();
}

std::optional<std::string> proxy_url_of(const ProxySettings& proxy)
{
    if (!proxy.enabled) {
        return std::nullopt;
    }
    const std::string_view host = text::trim(proxy.host);
    const std::string_view port = text::trim(proxy.port);
    if (host.empty() || port.empty()) {
        return std::nullopt;
    }
    const std::string_view user = text::trim(proxy.username);
    std::string url = proxy.scheme + "://";
    if (!user.empty()) {
        url += text::percent_encode(user) + ":" + text::percent_encode(proxy.password) + "@";
    }
    url.append(host).append(":").append(port);
    return url;
}

Result<std::string> curl_proxy_url(std::string_view proxy)
{
    static constexpr std::string_view schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    const auto separator = proxy.find("://");
    if (separator == std::string_view::npos) {
        return "http://" + std::string(proxy);
    }
    const std::string scheme = ascii_lower(proxy.substr(0, separator));
    const std::string rest(proxy.substr(separator + 3));
    if (scheme == "socks") {
        return "socks5://" + rest;
    }
    if (std::find(std::begin(schemes), std::end(schemes), scheme) == std::end(schemes)) {
        return Error{"unsupported proxy scheme \"" + scheme + "\""};
    }
    return scheme + "://" + rest;
}

std::string redact_proxy_password(std::string text, std::string_view proxy)
{
    const auto separator = proxy.find("://");
    const auto start = separator == std::string_view::npos ? 0 : separator + 3;
    // The user information ends at an "@". Addresses made from the settings
    // encode user and password, so it is the first one, but the host is kept
    // as typed and may hold another; an address typed whole may hold an
    // unencoded "@" in its password instead. Both readings are redacted.
    std::vector<std::string> secrets;
    for (const auto at : {proxy.find('@', start), proxy.rfind('@')}) {
        if (at == std::string_view::npos || at < start) {
            continue;
        }
        const std::string_view userinfo = proxy.substr(start, at - start);
        const auto colon = userinfo.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view password = userinfo.substr(colon + 1);
        secrets.emplace_back(password);
        secrets.push_back(percent_decode(password));
    }
    // Longest first, so that a shorter reading does not break up a longer one.
    std::stable_sort(secrets.begin(), secrets.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) {
        replace_all(text, secret, "***");
    }
    return text;
}

std::string proxy_display(std::string_view url)
{
    const auto at = url.find('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    const auto separator = url.find("://");
    const std::string_view scheme =
        separator == std::string_view::npos || separator > at ? std::string_view{} : url.substr(0, separator);
    return std::string(scheme) + "://***@" + std::string(url.substr(at + 1));
}

std::string scrub_proxy_secrets(std::string text, const std::optional<std::string>& proxy_url,
                                const ProxySettings& proxy)
{
    if (proxy_url) {
        replace_all(text, *proxy_url, proxy_display(*proxy_url));
        // curl writes "socks://" as "socks5://" and may quote that form.
        if (auto as_curl = curl_proxy_url(*proxy_url); as_curl && as_curl.value() != *proxy_url) {
            replace_all(text, as_curl.value(), proxy_display(as_curl.value()));
        }
    }
    // Longest first, so that a secret inside another is not left half shown.
    std::vector<std::string> secrets;
    for (const std::string& secret : {std::string(text::trim(proxy.username)), proxy.password}) {
        if (!secret.empty()) {
            secrets.push_back(secret);
            secrets.push_back(text::percent_encode(secret));
        }
    }
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) {
        replace_all(text, secret, "***");
    }
    return text;
}

}  // namespace orvella
