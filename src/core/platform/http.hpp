#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace orvella::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // http, https, socks ("socks" is SOCKS5), socks4, socks4a, socks5 or socks5h;
    // never taken from the environment.
    std::optional<std::string> proxy;
    std::chrono::milliseconds timeout{15000};          // the whole exchange; 0 = unbounded
    std::chrono::milliseconds connect_timeout{15000};  // 0 = libcurl's default
    std::chrono::seconds stall_timeout{0};             // fail when no byte arrives this long; 0 = off
    bool follow_redirects = true;
    std::size_t max_body_bytes = std::size_t{256} << 20;
    // When set, the body is handed over chunk by chunk instead of collected;
    // returning false aborts the transfer.
    std::function<bool(std::string_view chunk)> on_data;
    // When set, called once with the final response's status and headers just
    // before its first body byte; returning false aborts the transfer.
    std::function<bool(long status, const Headers& headers)> on_response;
};

struct Response {
    long status = 0;
    std::string body;
    Headers headers;  // names in lower case, in arrival order (last response only)
    std::string effective_url;

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Sends one request with TLS verification on (plus the ORVELLA_CA_BUNDLE
// certificates), towards the server and an HTTPS proxy alike. An HTTP error
// status is a response, not an error. The proxy is checked and written for
// libcurl by `curl_proxy_url` (core/base/proxy.hpp); error texts never carry
// its password.
Result<Response> send(const Request& request);

// `url` with "key=value" added to its query, both percent-encoded.
std::string with_query(std::string url, std::string_view key, std::string_view value);

}  // namespace orvella::http
