#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

// The proxy of the live checks: its record, how the record is normalised,
// the address in the forms the request paths take, and how its secrets are
// kept out of the texts that may quote it. Pure functions; no I/O.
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

// Lower-cased and trimmed; anything but PROXY_SCHEME_OPTIONS gives "http".
std::string normalise_scheme(std::string_view scheme);

// The record as it is saved: the scheme normalised, host, port and user name
// trimmed, the password exactly as given (blanks belong to it).
ProxySettings normalised_proxy(ProxySettings proxy);

// Whether the address of `proxy` carries credentials: enabled, with a host,
// a port and a user name that are not blank. Only then is a password needed.
bool proxy_needs_password(const ProxySettings& proxy);

// "{scheme}://[{user}:{password}@]{host}:{port}" with user name and password
// percent-encoded, or absent when the proxy is disabled or has no host or
// port. Host, port and user name are trimmed; a blank user name means no
// credentials, and the password is then left out.
std::optional<std::string> proxy_url_of(const ProxySettings& proxy);

// A proxy address as curl (libcurl and curl-impersonate alike) takes it:
// "socks://" becomes "socks5://" (curl alone would read it as SOCKS4, which
// carries no password) and a missing scheme means "http://". Schemes curl
// does not know are refused; the error text never repeats the address,
// which may hold a password.
Result<std::string> curl_proxy_url(std::string_view proxy);

// `text` with the password of the address `proxy` (as written and
// percent-decoded) replaced by "***"; for error texts that may quote it.
std::string redact_proxy_password(std::string text, std::string_view proxy);

// How a proxy address is shown: credentials become "***", so
// "socks5://u:p@host:1080" reads "socks5://***@host:1080".
std::string proxy_display(std::string_view url);

// `text` with every trace of the proxy's credentials removed: the address
// (also in curl's form) becomes its display form, and user name and password
// (as typed and percent-encoded) become "***".
std::string scrub_proxy_secrets(std::string text, const std::optional<std::string>& proxy_url,
                                const ProxySettings& proxy);

}  // namespace orvella
