/*
 * Sends JSON requests to the backend and turns the outcomes into one kind of object, the envelope,
 * whose "ok" tells success from failure. A client method builds the URL and body, exchange adds
 * the common settings and sends, and envelope_from_response checks and parses the answer. Failed
 * transport and unreadable answers become envelopes with "ok" false and an "error" text, so
 * callers need only one way of checking.
 */
#include "core/services/api_client.hpp"

#include <cstddef>

#include "core/base/config.hpp"
#include "core/base/text.hpp"
#include "core/platform/http.hpp"
#include "core/services/logging.hpp"

namespace orvella::api {
namespace {

// Backend answers are small; anything bigger is not one of them.
constexpr std::size_t MAX_REPLY_BYTES = std::size_t{4} << 20;
// Deeper nesting than any real answer; keeps later recursive dumps bounded.
constexpr int MAX_REPLY_DEPTH = 64;
// More object members than any real answer. The envelope keeps its keys in
// order, and each new key is compared with every earlier one, so a few
// hundred thousand would take minutes to read.
constexpr std::size_t MAX_REPLY_MEMBERS = 4096;

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = logging::get_logger("api_client");
    return logger;
}

// Scans the raw text once, without recursion, so that the limits hold before the parser builds
// anything. It does not judge whether the JSON is valid; that is left to the parser.
bool shape_within_limits(std::string_view body)
{
    int depth = 0;
    // Counted by the colons outside strings, one for each member in valid JSON. The count runs
    // over the whole body, not per object: the 4097th is refused.
    std::size_t members = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : body) {
        // Brackets and colons inside strings are text: {"a:[":1} counts as depth one with one
        // member.
        if (in_string) {
            // The character after a backslash never ends the string, so "a\"b" is one string,
            // while in "\\" the second backslash is used up and the quote closes it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_REPLY_DEPTH) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ':' && ++members > MAX_REPLY_MEMBERS) {
            return false;
        }
    }
    return true;
}

Envelope unexpected_response()
{
    Envelope reply = Envelope::object();
    reply["ok"] = false;
    reply["error"] = "Unexpected response";
    return reply;
}

// Gives "?a=1&b=2" for two parameters and an empty string for none, which leaves the URL as it
// was.
std::string query_string(const QueryParams& params)
{
    std::string query;
    for (const auto& [name, value] : params) {
        query += query.empty() ? "?" : "&";
        query += text::percent_encode(name);
        query += '=';
        query += text::percent_encode(value);
    }
    return query;
}

// Takes the request by value, with URL, body and own headers already set by the caller, and fills
// in the rest. The path serves only for the log line.
Envelope exchange(const char* method, std::string_view path, http::Request request, std::chrono::milliseconds timeout)
{
    request.method = method;
    request.headers.emplace_back("User-Agent", user_agent());
    request.proxy.reset();  // the settings' proxy is for live checks only
    request.timeout = timeout;
    request.connect_timeout = timeout;
    request.max_body_bytes = MAX_REPLY_BYTES;

    auto response = http::send(request);
    if (!response) {
        const std::string& reason = response.error().message;
        log()->warn("API {} {} failed: {}", method, path, reason);
        // This envelope has no "_status_code", which tells a request that got no answer from one
        // that was answered with an error status.
        Envelope failed = Envelope::object();
        failed["ok"] = false;
        failed["error"] = "Server unreachable: " + reason;
        return failed;
    }
    return envelope_from_response(response.value().status, response.value().body);
}

}  // namespace

std::string user_agent()
{
    return "Orvella/" + std::string(config::APP_VERSION);
}

// Judges by emptiness or zero, not by meaning: 0, "" and [] are false, but the strings "0" and
// "false" are true because they are not empty.
bool is_truthy(const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        return false;
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
        return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
        return !value.empty();
    }
    return false;
}

bool is_set(const Envelope& envelope, std::string_view key)
{
    if (!envelope.is_object()) {
        return false;
    }
    const auto it = envelope.find(key);
    // A missing key and one that holds null, false or 0 look the same to the caller.
    return it != envelope.end() && is_truthy(*it);
}

Envelope envelope_from_response(long status, std::string_view body)
{
    // Starts as an empty object so that an answer without a body works too: status 204 gives "ok"
    // true and "_status_code" 204.
    Envelope reply = Envelope::object();
    if (!body.empty()) {
        if (!shape_within_limits(body)) {
            reply = unexpected_response();
        } else {
            // Without exceptions, malformed text parses to a discarded value. That is not an
            // object either, so the one check below catches it along with arrays and bare values.
            reply = Envelope::parse(body, nullptr, /*allow_exceptions=*/false);
            if (!reply.is_object()) {
                reply = unexpected_response();
            }
        }
    }
    // An "ok" in the body wins over the status. The envelope for an unexpected response already
    // has it false, so an HTML page sent with status 200 does not count as success.
    if (!reply.contains("ok")) {
        reply["ok"] = status >= 200 && status <= 399;
    }
    // Written last, so it replaces any "_status_code" that the body itself carried.
    reply["_status_code"] = status;
    return reply;
}

ApiClient::ApiClient() : ApiClient(config::api_base_url()) {}

ApiClient::ApiClient(std::string base_url, std::chrono::milliseconds timeout)
    : base_url_(std::move(base_url)), timeout_(timeout)
{
}

// Leaves one slash at the joint: "host/api//" with "v1" or "/v1" gives "host/api/v1".
std::string ApiClient::_url(std::string_view path) const
{
    std::string url = base_url_;
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    if (!path.starts_with('/')) {
        url += '/';
    }
    url += path;
    return url;
}

Envelope ApiClient::get_json(std::string_view path, const QueryParams& params) const
{
    http::Request request;
    // The query starts with its own '?', so a path passed along with parameters must not already
    // hold one.
    request.url = _url(path) + query_string(params);
    return exchange("GET", path, std::move(request), timeout_);
}

Envelope ApiClient::post_json(std::string_view path, const nlohmann::ordered_json& payload) const
{
    http::Request request;
    request.url = _url(path);
    request.headers.emplace_back("Content-Type", "application/json");
    // Replace rather than throw on text that is not valid UTF-8.
    request.body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return exchange("POST", path, std::move(request), timeout_);
}

Envelope get_json(std::string_view path, const QueryParams& params)
{
    // Makes a client for this one call, so the base URL is asked from the configuration each time.
    return ApiClient().get_json(path, params);
}

Envelope post_json(std::string_view path, const nlohmann::ordered_json& payload)
{
    return ApiClient().post_json(path, payload);
}

}  // namespace orvella::api
