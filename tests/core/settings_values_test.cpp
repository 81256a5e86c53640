#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/base/text.hpp"
#include "core/services/settings_values.hpp"

namespace orvella {
namespace {

Json parsed(const char* text)
{
    return Json::parse(text);
}

struct NumberCase {
    const char* json;
    std::optional<std::int64_t> number;
    int interval;
};

void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.json;
}

class WholeNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(WholeNumber, ConvertsAndPicksAValidInterval)
{
    const auto& c = GetParam();
    EXPECT_EQ(to_whole_number(parsed(c.json)), c.number);
    EXPECT_EQ(to_poll_interval(parsed(c.json)), c.interval);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WholeNumber,
    ::testing::Values(NumberCase{"30", 30, 30}, NumberCase{"45", 45, 60}, NumberCase{"600", 600, 600},
                      NumberCase{"0", 0, 60}, NumberCase{"-60", -60, 60}, NumberCase{"30.9", 30, 30},
                      NumberCase{"-30.9", -30, 60}, NumberCase{"5.0", 5, 5}, NumberCase{"\"120\"", 120, 120},
                      NumberCase{"\" 15\\t\\n\"", 15, 15}, NumberCase{"\"+10\"", 10, 10}, NumberCase{"\"-5\"", -5, 60},
                      NumberCase{"\"30.5\"", std::nullopt, 60}, NumberCase{"\"abc\"", std::nullopt, 60},
                      NumberCase{"\"12a\"", std::nullopt, 60}, NumberCase{"\"\"", std::nullopt, 60},
                      NumberCase{"\"+-1\"", std::nullopt, 60}, NumberCase{"true", 1, 60}, NumberCase{"false", 0, 60},
                      NumberCase{"null", std::nullopt, 60}, NumberCase{"[60]", std::nullopt, 60},
                      NumberCase{"{\"a\": 60}", std::nullopt, 60}, NumberCase{"1e300", std::nullopt, 60},
                      NumberCase{"18446744073709551615", std::nullopt, 60},
                      NumberCase{"\"99999999999999999999\"", std::nullopt, 60}));

struct TextCase {
    const char* json;
    const char* text;
    bool flag;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.json;
}

class TextAndFlag : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextAndFlag, FollowTheStoredValue)
{
    const auto& c = GetParam();
    EXPECT_EQ(to_text(parsed(c.json)), c.text);
    EXPECT_EQ(to_flag(parsed(c.json)), c.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TextAndFlag,
    ::testing::Values(TextCase{"\"proxy.lan\"", "proxy.lan", true}, TextCase{"\" spaced \"", " spaced ", true},
                      TextCase{"\"\"", "", false}, TextCase{"\"0\"", "0", true}, TextCase{"null", "", false},
                      TextCase{"false", "", false}, TextCase{"true", "true", true}, TextCase{"0", "", false},
                      TextCase{"0.0", "", false}, TextCase{"8080", "8080", true}, TextCase{"-1", "-1", true},
                      TextCase{"80.5", "80.5", true}, TextCase{"[]", "", false}, TextCase{"[1]", "", true},
                      TextCase{"{}", "", false}, TextCase{"{\"a\": 1}", "", true}));

TEST(NormaliseScheme, KeepsTheSixSchemesAndFallsBackToHttp)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\"http\"", "http"},     {"\"https\"", "https"},     {"\"socks\"", "socks"},    {"\"socks4\"", "socks4"},
        {"\"socks5\"", "socks5"}, {"\"socks5h\"", "socks5h"}, {"\"SOCKS5 \"", "socks5"}, {"\" HttpS\\t\"", "https"},
        {"\"ftp\"", "http"},      {"\"\"", "http"},           {"null", "http"},          {"5", "http"},
        {"[\"socks5\"]", "http"},
    };
    for (const auto& [json, scheme] : cases) {
        EXPECT_EQ(normalise_scheme(parsed(json)), scheme) << json;
    }
}

TEST(PercentEncode, EncodesEveryByteOutsideTheUnreservedSet)
{
    const std::pair<const char*, const char*> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"me@corp", "me%40corp"},
        {"a:b/c d", "a%3Ab%2Fc%20d"},
        {"100%", "100%25"},
        {"#?&=+", "%23%3F%26%3D%2B"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(text::percent_encode(text), encoded) << text;
    }
}

struct UrlCase {
    const char* name;
    ProxySettings proxy;
    std::optional<std::string> url;
};

void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProxyUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ProxyUrl, IsBuiltFromTheRecord)
{
    EXPECT_EQ(proxy_url_of(GetParam().proxy), GetParam().url);
}

ProxySettings proxy(bool enabled, const char* scheme, const char* host, const char* port, const char* username,
                    const char* password)
{
    return ProxySettings{enabled, scheme, host, port, username, password};
}

INSTANTIATE_TEST_SUITE_P(
    Records, ProxyUrl,
    ::testing::Values(
        UrlCase{"NoCredentials", proxy(true, "http", "127.0.0.1", "8080", "", ""), "http://127.0.0.1:8080"},
        UrlCase{"Disabled", proxy(false, "http", "127.0.0.1", "8080", "u", "p"), std::nullopt},
        UrlCase{"EmptyPort", proxy(true, "http", "127.0.0.1", "", "", ""), std::nullopt},
        UrlCase{"BlankHost", proxy(true, "http", "  ", "8080", "", ""), std::nullopt},
        UrlCase{"TrimmedHostAndPort", proxy(true, "http", " h ", " 3128\t", "", ""), "http://h:3128"},
        UrlCase{"UserWithAt", proxy(true, "socks5", "h", "1080", "me@corp", "pw"), "socks5://me%40corp:pw@h:1080"},
        UrlCase{"EmptyPasswordKeepsTheColon", proxy(true, "socks5h", "h", "1", " bob ", ""), "socks5h://bob:@h:1"},
        UrlCase{"PasswordEncodedNotTrimmed", proxy(true, "http", "h", "1", "u", " p:w/d "),
                "http://u:%20p%3Aw%2Fd%20@h:1"},
        UrlCase{"PasswordIgnoredWithoutUser", proxy(true, "http", "h", "1", "  ", "secret"), "http://h:1"},
        UrlCase{"HostTakenAsStored", proxy(true, "http", "::1", "8080", "", ""), "http://::1:8080"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExpandHome, ReplacesOnlyALeadingTilde)
{
    const std::filesystem::path home = "/home/ann";
    const std::pair<const char*, const char*> cases[] = {
        {"~", "/home/ann"},      {"~/", "/home/ann"},  {"~/Videos/x", "/home/ann/Videos/x"},
        {"~//x", "/home/ann/x"}, {"/abs/~", "/abs/~"}, {"rel/dir", "rel/dir"},
        {"~bob/x", "~bob/x"},
    };
    for (const auto& [text, expanded] : cases) {
        EXPECT_EQ(expand_home(text, home), std::filesystem::path(expanded)) << text;
    }
}

TEST(Utf8, InvalidBytesAreRecognised)
{
    EXPECT_TRUE(is_valid_utf8("/home/ann/V\xc3\xad"
                              "deos"));
    EXPECT_FALSE(is_valid_utf8("/home/ann/\xff\xfe"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
}

}  // namespace
}  // namespace orvella
