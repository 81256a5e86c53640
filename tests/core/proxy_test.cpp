#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/base/proxy.hpp"

namespace orvella {
namespace {

ProxySettings proxy(bool enabled, const char* scheme, const char* host, const char* port, const char* username,
                    const char* password)
{
    return ProxySettings{enabled, scheme, host, port, username, password};
}

TEST(ProxyScheme, KeepsTheSixSchemesAndFallsBackToHttp)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http", "http"},     {"https", "https"},     {"socks", "socks"},    {"socks4", "socks4"},
        {"socks5", "socks5"}, {"socks5h", "socks5h"}, {"SOCKS5 ", "socks5"}, {" HttpS\t", "https"},
        {"ftp", "http"},      {"", "http"},           {"socks4a", "http"},
    };
    for (const auto& [given, scheme] : cases) {
        EXPECT_EQ(normalise_scheme(given), scheme) << given;
    }
}

TEST(ProxyRecord, IsNormalisedAsItIsSaved)
{
    const ProxySettings saved = normalised_proxy(proxy(true, " SOCKS5 ", " proxy.lan ", " 1080\t", " bob ", " pa ss "));
    EXPECT_EQ(saved, proxy(true, "socks5", "proxy.lan", "1080", "bob", " pa ss "));
    // A name pasted with a no-break space around it is trimmed like a typed one.
    EXPECT_EQ(normalised_proxy(proxy(true, "http", "\xC2\xA0h\xC2\xA0", "1", "", "")).host, "h");
}

struct UrlCase {
    const char* name;
    ProxySettings proxy;
    std::optional<std::string> url;
    bool needs_password;
};

void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProxyUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ProxyUrl, IsBuiltFromTheRecord)
{
    EXPECT_EQ(proxy_url_of(GetParam().proxy), GetParam().url);
    EXPECT_EQ(proxy_needs_password(GetParam().proxy), GetParam().needs_password);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ProxyUrl,
    ::testing::Values(
        UrlCase{"NoCredentials", proxy(true, "http", "127.0.0.1", "8080", "", ""), "http://127.0.0.1:8080", false},
        UrlCase{"Disabled", proxy(false, "http", "127.0.0.1", "8080", "u", "p"), std::nullopt, false},
        UrlCase{"EmptyPort", proxy(true, "http", "127.0.0.1", "", "u", ""), std::nullopt, false},
        UrlCase{"BlankHost", proxy(true, "http", "  ", "8080", "u", ""), std::nullopt, false},
        UrlCase{"TrimmedHostAndPort", proxy(true, "http", " h ", " 3128\t", "", ""), "http://h:3128", false},
        UrlCase{"UserWithAt", proxy(true, "socks5", "h", "1080", "me@corp", "pw"), "socks5://me%40corp:pw@h:1080",
                true},
        UrlCase{"EmptyPasswordKeepsTheColon", proxy(true, "socks5h", "h", "1", " bob ", ""), "socks5h://bob:@h:1",
                true},
        UrlCase{"PasswordEncodedNotTrimmed", proxy(true, "http", "h", "1", "u", " p:w/d "),
                "http://u:%20p%3Aw%2Fd%20@h:1", true},
        UrlCase{"PasswordIgnoredWithoutUser", proxy(true, "http", "h", "1", "  ", "secret"), "http://h:1", false},
        UrlCase{"HostTakenAsStored", proxy(true, "http", "::1", "8080", "", ""), "http://::1:8080", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CurlCase {
    const char* name;
    std::string proxy;
    std::optional<std::string> expected;  // absent: rejected
};

void PrintTo(const CurlCase& c, std::ostream* os)
{
    *os << c.name;
}

class CurlProxyUrl : public ::testing::TestWithParam<CurlCase> {};

TEST_P(CurlProxyUrl, IsWrittenForCurl)
{
    const auto& c = GetParam();
    auto url = curl_proxy_url(c.proxy);
    ASSERT_EQ(url.ok(), c.expected.has_value()) << (url ? url.value() : url.error().message);
    if (url) {
        EXPECT_EQ(url.value(), *c.expected);
    } else {
        EXPECT_EQ(url.error().message.find("secret"), std::string::npos) << url.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, CurlProxyUrl,
    ::testing::Values(CurlCase{"Http", "http://u:secret@h:8080", "http://u:secret@h:8080"},
                      CurlCase{"Https", "https://h:443", "https://h:443"},
                      CurlCase{"Socks4", "socks4://h:1080", "socks4://h:1080"},
                      CurlCase{"Socks5", "socks5://h:1080", "socks5://h:1080"},
                      CurlCase{"Socks5h", "socks5h://u:secret@h:1080", "socks5h://u:secret@h:1080"},
                      CurlCase{"SocksMeansSocks5", "socks://u:secret@h:1080", "socks5://u:secret@h:1080"},
                      CurlCase{"SchemeCaseIsIgnored", "SOCKS5H://h:1080", "socks5h://h:1080"},
                      CurlCase{"NoSchemeIsHttp", "h:3128", "http://h:3128"},
                      CurlCase{"OtherSchemeIsRejected", "ftp://u:secret@h:21", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxySecrets, RedactionHidesThePasswordAsWrittenAndDecoded)
{
    const std::string url = "socks5h://me:p%40ss%20w@h:1";
    EXPECT_EQ(redact_proxy_password("bad p%40ss%20w and p@ss w for me", url), "bad *** and *** for me");
    EXPECT_EQ(redact_proxy_password("no secret here", "socks5h://me@h:1"), "no secret here");
    EXPECT_EQ(redact_proxy_password("p@ss", "http://h:1"), "p@ss");
    // A host typed with an "@" in it: whichever "@" ends the password, none of it shows.
    EXPECT_EQ(redact_proxy_password("to http://u:secret@h@st:1 as u/secret", "http://u:secret@h@st:1"),
              "to http://u:***@st:1 as u/***");
    // A whole address typed with an unencoded "@" in its password.
    EXPECT_EQ(redact_proxy_password("no p@ss@word", "http://u:p@ss@word@h:1"), "no ***");
}

TEST(ProxySecrets, DisplayHidesCredentialsOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"socks5://u:p@h:1080", "socks5://***@h:1080"},
        {"http://a%40b:c%3Ad@host.example:3128", "http://***@host.example:3128"},
        {"socks5h://user:@h:1", "socks5h://***@h:1"},
    };
    for (const auto& [url, shown] : cases) {
        EXPECT_EQ(proxy_display(url), shown) << url;
    }
}

TEST(ProxySecrets, ScrubbingRemovesEveryFormOfThem)
{
    const ProxySettings settings = proxy(true, "socks", "10.0.0.1", "1080", "bob@corp", "p@ss word");
    const std::string url = "socks://bob%40corp:p%40ss%20word@10.0.0.1:1080";
    const std::string texts[] = {
        "Failed to connect through " + url,
        "curl: (97) proxy socks5://bob%40corp:p%40ss%20word@10.0.0.1:1080 "
        "refused",
        "login bob@corp with p@ss word refused",
        "encoded p%40ss%20word and bob%40corp",
    };
    for (const auto& text : texts) {
        const std::string scrubbed = scrub_proxy_secrets(text, url, settings);
        for (const char* secret : {"bob", "p@ss", "p%40ss", "word"}) {
            EXPECT_EQ(scrubbed.find(secret), std::string::npos) << scrubbed;
        }
        EXPECT_NE(scrubbed.find("***"), std::string::npos) << scrubbed;
    }
    EXPECT_EQ(scrub_proxy_secrets("Failed to connect through " + url, url, settings),
              "Failed to connect through socks://***@10.0.0.1:1080");
}

}  // namespace
}  // namespace orvella
