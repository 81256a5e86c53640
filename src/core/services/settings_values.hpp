#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/json_store.hpp"

namespace orvella {

inline constexpr std::string_view DEFAULT_PROXY_SCHEME = "http";
inline constexpr std::array<std::string_view, 6> PROXY_SCHEME_OPTIONS{"http",   "https",  "socks",
                                                                      "socks4", "socks5", "socks5h"};

// The proxy record: what `get_proxy` returns and `set_proxy` takes. GCC 12
// warns about designated initialisers that leave members out, so name all six
// or assign the members one by one.
struct ProxySettings {
    bool enabled = false;
    std::string scheme{DEFAULT_PROXY_SCHEME};
    std::string host;
    std::string port;
    std::string username;
    std::string password;
    // The credential store could not be read, so `password` is empty for want
    // of it rather than because none is saved. Given back to set_proxy with an
    // empty password, the saved one is left alone instead of removed.
    bool password_unreadable = false;

    bool operator==(const ProxySettings&) const = default;
};

// The conversions that turn whatever settings.json holds into values the rest
// of the system can use. None of them throws.

// A JSON integer as is, a fraction truncated toward zero, a text holding a
// whole decimal number (white space around it allowed), true and false as 1
// and 0. Absent for anything else, and for numbers beyond 64 bits.
std::optional<std::int64_t> to_whole_number(const Json& value);

// The number when it is one of POLL_INTERVAL_OPTIONS, else the default (60).
int to_poll_interval(const Json& value);

// Text form of a stored value: a string as is, a number in decimal, "" for
// null, false, 0, arrays and objects, "true" for true.
std::string to_text(const Json& value);

// false, null, 0, "", [] and {} are false; everything else is true.
bool to_flag(const Json& value);

// Lower-cased and trimmed; anything but PROXY_SCHEME_OPTIONS gives "http".
std::string normalise_scheme(const Json& value);

// Trims ASCII white space at both ends.
std::string trim(std::string_view text);

// "{scheme}://[{user}:{password}@]{host}:{port}", or absent when the proxy is
// disabled or has no host or port.
std::optional<std::string> proxy_url_of(const ProxySettings& proxy);

// Replaces a leading "~" (alone or before a separator) by `home`.
std::filesystem::path expand_home(const std::string& text, const std::filesystem::path& home);

// Whether `text` can be stored in JSON without replacing any byte.
bool is_valid_utf8(std::string_view text);

}  // namespace orvella
