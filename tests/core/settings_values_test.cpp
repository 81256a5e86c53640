#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

TEST(RequestCeiling, KeepsWholeNumbersInRangeAndDefaultsTheRest)
{
    const std::vector<std::pair<const char*, int>> cases{{"5", 5},    {"1", 1},       {"50", 50}, {"\"20\"", 20},
                                                         {"7.9", 7},  {"0", 5},       {"51", 5},  {"-3", 5},
                                                         {"null", 5}, {"\"ten\"", 5}, {"[5]", 5}, {"1e300", 5}};
    for (const auto& [json, ceiling] : cases) {
        EXPECT_EQ(to_request_ceiling(parsed(json)), ceiling) << json;
    }
}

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

}  // namespace
}  // namespace orvella
