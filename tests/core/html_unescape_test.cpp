/*
 * Feeds html_unescape() a table of texts and compares the exact bytes that come back, with
 * non-ASCII results written out as UTF-8. Each row becomes its own named test.
 */
#include <gtest/gtest.h>

#include "core/services/html_unescape.hpp"

namespace orvella {
namespace {

struct UnescapeCase {
    const char* name;
    // A std::string rather than a char pointer, so that a row can hold NUL characters in the
    // middle.
    std::string text;
    std::string expected;
};

// Found by GoogleTest through the type's namespace; a failure then prints the row's name.
void PrintTo(const UnescapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class HtmlUnescape : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(HtmlUnescape, DecodesAsABrowserReadsPageText)
{
    EXPECT_EQ(html_unescape(GetParam().text), GetParam().expected);
}

// Some expected strings are split in two because a hex escape takes in every hex digit after it:
// "\xA9" followed directly by 2024 would be one escape. Names without a semicolon match by their
// longest legacy prefix, so "&notit;" gives U+00AC and then "it;", and "&ampere;" gives "&ere;".
// Numbers end at the first character that is no digit of their base: "&#65x" gives "Ax". The NUL
// row passes its lengths, 8 and 4, since a plain literal would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    References, HtmlUnescape,
    ::testing::Values(
        UnescapeCase{"Plain", "Just chatting", "Just chatting"}, UnescapeCase{"Empty", "", ""},
        UnescapeCase{"Ampersand", "Tom &amp; Jerry", "Tom & Jerry"},
        UnescapeCase{"Html5Named", "&hellip; &NotEqualTilde; &bigstar;",
                     "\xE2\x80\xA6 \xE2\x89\x82\xCC\xB8 \xE2\x98\x85"},
        UnescapeCase{"DecimalAndHex", "&#39;&#x27;&#X1F600;", "''\xF0\x9F\x98\x80"},
        UnescapeCase{"TagsStayText", "<b>bold</b> &lt;i&gt;", "<b>bold</b> <i>"},
        UnescapeCase{"LegacyWithoutSemicolon", "&amp &copy2024 &notit;",
                     "& \xC2\xA9"
                     "2024 \xC2\xACit;"},
        UnescapeCase{"UnknownKept", "&nosuchname; & &; &#;", "&nosuchname; & &; &#;"},
        UnescapeCase{"Windows1252Remap", "&#x80;&#150;", "\xE2\x82\xAC\xE2\x80\x93"},
        UnescapeCase{"InvalidCodePoints", "&#0;&#xD800;&#1114112;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Past the range of an int too: still one U+FFFD each, never bytes that are not UTF-8.
        UnescapeCase{"NumbersPastAnyCodePoint", "&#11166664112;&#x99954B30;&#000000000065;",
                     "\xEF\xBF\xBD\xEF\xBF\xBD"
                     "A"},
        UnescapeCase{"SpacesAndLineBreaksKept", "  a\r\nb\t ", "  a\r\nb\t "},
        UnescapeCase{"InvalidUtf8Replaced", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        UnescapeCase{"EscapedAmpersandNotDecodedTwice", "&amp;lt;", "&lt;"},
        UnescapeCase{"NulCharactersKept", std::string("a\0&amp;\0", 8), std::string("a\0&\0", 4)},
        UnescapeCase{"OtherCharactersKept", "\x01 \x7F \xC2\x80 \xEF\xB7\x90 &amp;\x01",
                     "\x01 \x7F \xC2\x80 \xEF\xB7\x90 &\x01"},
        UnescapeCase{"ReferenceCutShortByText", "&#x41zz &#65x &ampere; &copy!", "Azz Ax &ere; \xC2\xA9!"},
        UnescapeCase{"LongRunsNotDecoded", "&" + std::string(40, 'a') + ";", "&" + std::string(40, 'a') + ";"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella
