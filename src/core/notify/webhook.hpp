#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/services/json_store.hpp"

// The notification address (a webhook for ntfy, Gotify, a chat bridge or any
// HTTP endpoint). It may carry a token in its user info, path or query, so
// it is never written to the log or shown whole: every text that could hold
// it goes through `redact` first.
namespace orvella::webhook {

inline constexpr std::chrono::milliseconds TIMEOUT{5000};

// Ok for an absolute http or https address with a host and without spaces or
// control characters; the error says what is wrong, without the address.
Status check_url(std::string_view url);

// The address with its user info, path, query and fragment replaced by
// "***": "https://***@ntfy.example.com/***". Only scheme, host and port
// stay. Text that is not an address at all becomes "***".
std::string redacted_url(std::string_view url);

// `text` with the address, and each part of it that may be a secret (user
// name, password, path, path segments and query values of some length, in
// raw and decoded form), replaced by "***" or the redacted address.
std::string redact(std::string text, std::string_view url);

// POSTs `document` as JSON to `url`, directly (never through a proxy, the
// environment's included), without following redirects, within `timeout`.
// Ok for any 2xx answer. Error texts are already redacted.
Status post(std::string_view url, const Json& document, std::chrono::milliseconds timeout = TIMEOUT);

}  // namespace orvella::webhook
