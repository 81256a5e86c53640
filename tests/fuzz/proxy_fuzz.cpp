// The proxy record as the Settings card or a hand-edited settings.json gives
// it, its address forms, and the redaction of error texts that quote it.
// Input: enabled flag, scheme, host, port, user name and password, one per
// line (the password takes the rest, line breaks included).
#include <algorithm>
#include <vector>

#include "core/base/proxy.hpp"
#include "core/base/text.hpp"
#include "core/services/settings_values.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

std::vector<std::string> fields_of(std::string_view input)
{
    std::vector<std::string> fields;
    while (fields.size() < 5) {
        const auto end = input.find('\n');
        fields.emplace_back(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }
    fields.emplace_back(input);
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvella;
    const std::string_view input = fuzz::as_text(data, size);
    fuzz::never_throws([&] {
        const auto fields = fields_of(input);
        ProxySettings proxy;
        proxy.enabled = fields[0] == "1";
        proxy.scheme = normalise_scheme(fields[1]);
        proxy.host = fields[2];
        proxy.port = fields[3];
        proxy.username = fields[4];
        proxy.password = fields[5];
        FUZZ_CHECK(std::find(PROXY_SCHEME_OPTIONS.begin(), PROXY_SCHEME_OPTIONS.end(), proxy.scheme) !=
                   PROXY_SCHEME_OPTIONS.end());
        // A hand-edited file may hold any JSON there; the stored forms never throw.
        const Json stored = Json::parse(fields[1], nullptr, false);
        (void)normalise_scheme(to_text(stored));
        (void)to_flag(stored);
        (void)to_poll_interval(stored);

        const auto url = proxy_url_of(proxy);
        const bool complete = proxy.enabled && !text::trim(proxy.host).empty() && !text::trim(proxy.port).empty();
        FUZZ_CHECK(url.has_value() == complete);
        if (!url) {
            return;
        }
        FUZZ_CHECK(url->starts_with(proxy.scheme + "://"));
        const auto for_curl = curl_proxy_url(*url);
        FUZZ_CHECK(for_curl.ok());

        // An error text that quotes the proxy, and the password on its own,
        // keeps neither once redacted. ("*" is what redaction writes.)
        const bool has_credentials = !text::trim(proxy.username).empty() && !proxy.password.empty();
        if (has_credentials && proxy.password.find('*') == std::string::npos) {
            const std::string message = "Failed to connect to " + *url + " with password " + proxy.password;
            const std::string redacted = redact_proxy_password(message, *url);
            FUZZ_CHECK(redacted.find(proxy.password) == std::string::npos);
            FUZZ_CHECK(redacted.find(text::percent_encode(proxy.password)) == std::string::npos);
            const std::string curl_redacted = redact_proxy_password(message, for_curl.value());
            FUZZ_CHECK(curl_redacted.find(proxy.password) == std::string::npos);
        }
    });
    // Any text as a proxy address: checked or refused, never quoted back.
    fuzz::never_throws([&] {
        const auto checked = curl_proxy_url(input);
        if (!checked) {
            const auto separator = input.find("://");
            FUZZ_CHECK(separator == std::string_view::npos || separator + 3 == input.size() ||
                       checked.error().message.find(input.substr(separator)) == std::string::npos);
        }
        (void)redact_proxy_password(std::string(input), input);
    });
    return 0;
}
