#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace orvella::text {
namespace {

struct TextCase {
    const char* input;
    const char* trimmed;
    const char* lowered;
};

TEST(Text, TrimLowerAndRepair)
{
    const TextCase cases[] = {
        {"  Alice\t\n", "Alice", "  alice\t\n"},
        {"", "", ""},
        {" \t ", "", " \t "},
        {"\xc2\xa0zo\xc3\xab\xe3\x80\x80", "zo\xc3\xab",
         "\xc2\xa0zo\xc3\xab\xe3\x80\x80"},                               // no-break, ideographic space
        {"\xc3\x89LODIE", "\xc3\x89LODIE", "\xc3\xa9lodie"},              // É
        {"\xd0\x91\xce\xa9", "\xd0\x91\xce\xa9", "\xd0\xb1\xcf\x89"},     // Cyrillic, Greek
        {"A\xf0\x9f\x98\xba", "A\xf0\x9f\x98\xba", "a\xf0\x9f\x98\xba"},  // beyond the basic plane
        {" \xff"
         "B ",
         "\xff"
         "B",
         " \xff"
         "b "},                                               // invalid byte kept
        {"a\xe2\x80\x8b", "a\xe2\x80\x8b", "a\xe2\x80\x8b"},  // zero-width space is not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.input), c.trimmed) << c.input;
        EXPECT_EQ(lower(c.input), c.lowered) << c.input;
    }
}

TEST(Text, ValidUtf8ReplacesEachBadByte)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xff", "\xef\xbf\xbd"},
        {"a\xc3", "a\xef\xbf\xbd"},                                                // truncated sequence
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong "/"
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // lone surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(valid_utf8(input), expected) << input;
    }
}

}  // namespace
}  // namespace orvella::text
