/*
 * Table tests for helpers that trim, lower, check, repair, escape and shorten UTF-8 text, and for
 * the test of a stream address. The tables pair an input with the exact result wanted, and
 * characters beyond ASCII are written as hex escapes, so the bytes do not depend on the encoding
 * of the source file.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/base/text.hpp"

namespace orvella::text {
namespace {

// Both results start from `input`, not from each other, so `lowered` keeps the blanks that
// `trimmed` loses.
struct TextCase {
    const char* input;
    const char* trimmed;
    const char* lowered;
};

TEST(Text, TrimLowerAndRepair)
{
    // A hex escape takes in all hex digits that follow it, so the byte ff and the letter B stand
    // in separate literals; joined, the B would become part of the escape.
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

struct Utf8Case {
    const char* input;
    const char* repaired;
    std::optional<std::size_t> length;  // absent: not UTF-8
};

TEST(Text, Utf8IsCheckedCountedAndRepaired)
{
    // The length counts code points, not bytes: the word with the accented e has 5 bytes and
    // length 4. In the overlong, surrogate and out-of-range rows each byte gets its own
    // replacement character, so three bad bytes give three of them.
    const Utf8Case cases[] = {
        {"plain", "plain", 5},
        {"", "", 0},
        {"caf\xc3\xa9", "caf\xc3\xa9", 4},
        {"A\xf0\x9f\x98\xba", "A\xf0\x9f\x98\xba", 2},
        {"\xff", "\xef\xbf\xbd", std::nullopt},
        {"a\xc3", "a\xef\xbf\xbd", std::nullopt},                                                // truncated sequence
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", std::nullopt},                                  // overlong "/"
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", std::nullopt},                  // lone surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", std::nullopt},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_utf8(c.input), c.repaired) << c.input;
        EXPECT_EQ(utf8_length(c.input), c.length) << c.input;
        EXPECT_EQ(is_valid_utf8(c.input), c.length.has_value()) << c.input;
    }
}

TEST(Text, ControlCharactersAreEscapedForTheTerminal)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Morning \xc2\xb7 live", "Morning \xc2\xb7 live"},  // printable text stays as it is
        {"a\x1b[2Jb", "a\\x1b[2Jb"},                         // an escape sequence
        {"row\nfake\trow\r", "row\\x0afake\\x09row\\x0d"},   // line breaks and tabs
        {"del\x7f", "del\\x7f"},                             // DEL
        {"csi\xc2\x9b"
         "31m",
         "csi\\u009b31m"},  // C1 control, as UTF-8
        {"raw\x9b"
         "31m",
         "raw\xef\xbf\xbd"
         "31m"},  // a lone byte that is not UTF-8
        {"", ""},
    };
    for (const auto& [input, escaped] : cases) {
        EXPECT_EQ(escape_controls(input), escaped) << input;
    }
}

TEST(Text, ShortenNeverSplitsACharacter)
{
    const std::string e_acute = "\xc3\xa9";      // 2 bytes
    const std::string euro = "\xe2\x82\xac";     // 3 bytes
    const std::string cat = "\xf0\x9f\x98\xba";  // 4 bytes
    const std::string ellipsis = "\xe2\x80\xa6";
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // `max` counts bytes and leaves the ellipsis out: "abcdef" at 4 keeps 4 bytes and gains 3. A
    // cut inside a character moves back to its start, so two 4-byte characters at 7 keep one, and
    // a single one at 2 leaves just the ellipsis.
    const Case cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdef", 4, "abcd" + ellipsis},
        {"abc" + e_acute, 4, "abc" + ellipsis},  // cut would fall inside é
        {"ab" + euro + "x", 4, "ab" + ellipsis},
        {"ab" + euro + "x", 5, "ab" + euro + ellipsis},
        {cat + cat, 7, cat + ellipsis},
        {cat, 2, ellipsis},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shorten(c.text, c.max), c.expected) << c.text << " at " << c.max;
        // Repair leaves valid text alone, so equality here shows that no character was cut.
        EXPECT_EQ(valid_utf8(shorten(c.text, c.max)), shorten(c.text, c.max));
    }
}

TEST(Text, StreamAddressesHaveAKnownSchemeAHostAndNoControlCharacters)
{
    // The scheme may be in capitals. An empty host is refused for http and rtmp alike, and so is a
    // blank or line break, whether in front of the address or inside it.
    const std::pair<const char*, bool> cases[] = {
        {"https://pull-f5.tiktokcdn.com/stage/stream.flv?expire=1", true},
        {"HTTP://127.0.0.1:8080/a.flv", true},
        {"http://[::1]/a.flv", true},
        {"", false},
        {"http://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"concat:a.ts|b.ts", false},
        {"subfile,,start,0,end,0,,:/etc/passwd", false},
        {"tcp://127.0.0.1:1", false},
        {"rtmp://host/live", true},
        {"RTMPS://host:443/live/1?token=a", true},
        {"rtmp:///live", false},
        {"rtmpt://host/live", false},
        {"://host/a.flv", false},
        {"-i", false},
        {"http://host/a.flv\r\nX-Injected: 1", false},
        {"http://host/a b.flv", false},
        {" http://host/a.flv", false},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(is_stream_address(url), expected) << url;
    }
}

}  // namespace
}  // namespace orvella::text
