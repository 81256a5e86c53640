#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/proxy.hpp"
#include "core/base/result.hpp"

namespace orvella::gui {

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
