#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvella::api {

// What every backend call answers: the server's own object plus `ok`, and
// `_status_code` whenever a response arrived; `error` describes a failure.
using Envelope = nlohmann::ordered_json;
using QueryParams = std::map<std::string, std::string>;

inline constexpr std::chrono::seconds DEFAULT_TIMEOUT{15};

// "Orvella/<APP_VERSION>".
std::string user_agent();

// A field counts as set when it is present and is not false, null, zero,
// an empty string, an empty array or an empty object.
bool is_truthy(const nlohmann::ordered_json& value);
bool is_set(const Envelope& envelope, std::string_view key);

// Blocking JSON client for the backend. Keeps no state between calls, never
// throws and never goes through a proxy.
class ApiClient final {
public:
    // The configured API base URL (ORVELLA_API_BASE_URL or the built-in one).
    ApiClient();
    explicit ApiClient(std::string base_url, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

    [[nodiscard]] Envelope get_json(std::string_view path, const QueryParams& params = {}) const;
    [[nodiscard]] Envelope post_json(std::string_view path, const nlohmann::ordered_json& payload) const;

    // The base URL without trailing "/", then the path with one leading "/".
    [[nodiscard]] std::string _url(std::string_view path) const;

    [[nodiscard]] const std::string& base_url() const { return base_url_; }
    [[nodiscard]] std::chrono::milliseconds timeout() const { return timeout_; }

private:
    std::string base_url_;
    std::chrono::milliseconds timeout_;
};

// The same calls against the configured base URL, read afresh at every call.
Envelope get_json(std::string_view path, const QueryParams& params = {});
Envelope post_json(std::string_view path, const nlohmann::ordered_json& payload);

// Turns a response body and status into the envelope (exposed for tests).
Envelope envelope_from_response(long status, std::string_view body);

}  // namespace orvella::api
