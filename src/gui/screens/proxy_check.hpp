#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/services/settings_values.hpp"

namespace orvella::gui {

// How a proxy address is shown: credentials become "***", so
// "socks5://u:p@host:1080" reads "socks5://***@host:1080".
std::string proxy_display(std::string_view url);

// `text` with every trace of the proxy's credentials removed: the address
// becomes its display form, and user name and password (as typed and
// percent-encoded) become "***". For error texts, which may quote the proxy.
std::string scrub_proxy_secrets(std::string text, const std::optional<std::string>& proxy_url,
                                const ProxySettings& proxy);

// One GET of `url`, through `proxy` when given: the HTTP status, or the failure.
using SiteFetch = std::function<Result<long>(const std::string& url, const std::optional<std::string>& proxy)>;

// The request path of the live check: curl-impersonate with Chrome 123's
// fingerprint, or libcurl when the tool is missing, with the same time-out.
SiteFetch live_check_fetch();

// What the proxy test shows on the status line.
struct ProxyCheckReport {
    std::string text;
    std::string_view color;  // a COLORS value
};

// Requests `url` through the saved proxy (direct when there is none) and
// says whether it went through; never shows credentials. Runs off the UI thread.
ProxyCheckReport check_proxy(const SiteFetch& fetch, const std::string& url,
                             const std::optional<std::string>& proxy_url, const ProxySettings& proxy);

}  // namespace orvella::gui
