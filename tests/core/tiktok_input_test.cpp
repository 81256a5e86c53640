/*
 * Turns what a person types, a name or a link, into a TikTok username, and a username into a
 * profile link. The cases run through three functions: `parse_creator_input` extracts a name
 * without judging the host, `creator_username` also refuses other sites and impossible names with
 * a message, and `creator_profile_url` goes the other way. The last two depend on an environment
 * variable for the site's address, so their tests fix it first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/capture/tiktok.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

struct InputCase {
    const char* name;
    // None means no input at all, which is distinct from empty text; in `expected` none means that
    // no name was found.
    std::optional<std::string> raw;
    std::optional<std::string> expected;
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

class CreatorInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(CreatorInput, GivesTheUsername)
{
    const auto& c = GetParam();
    // The view points into the parameter object, which outlives the call, so the text is not
    // copied.
    const std::optional<std::string_view> raw = c.raw ? std::optional<std::string_view>(*c.raw) : std::nullopt;
    EXPECT_EQ(parse_creator_input(raw), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CreatorInput,
    ::testing::Values(InputCase{"PlainName", "alice", "alice"}, InputCase{"BlanksAndTwoAts", "  @@alice  ", "alice"},
                      InputCase{"TabsAndNoBreakSpaces", "\t\xC2\xA0@alice\xE3\x80\x80\n", "alice"},
                      InputCase{"TrailingSlash", "alice/", "alice"},
                      InputCase{"SlashBeforeAtKeepsTheAt", "/@alice", "@alice"},
                      InputCase{"InnerBlanksStay", "al ice", "al ice"}, InputCase{"AtAlone", "@", std::nullopt},
                      InputCase{"SlashAlone", "/", std::nullopt}, InputCase{"Empty", "", std::nullopt},
                      InputCase{"AllBlank", "  \t ", std::nullopt}, InputCase{"Null", std::nullopt, std::nullopt},
                      InputCase{"LivePageUrl", "https://www.tiktok.com/@alice/live", "alice"},
                      InputCase{"WwwWithoutScheme", "www.tiktok.com/@alice/live", "alice"},
                      InputCase{"QueryIsDropped", "https://www.tiktok.com/@alice?lang=en&is_from_webapp=1", "alice"},
                      InputCase{"FragmentIsDropped", "https://www.tiktok.com/@alice#top", "alice"},
                      InputCase{"ParametersOfLastSegmentAreDropped", "https://www.tiktok.com/@alice;jsessionid=1",
                                "alice"},
                      InputCase{"HostWithoutWwwIsAPlainName", "tiktok.com/@alice/", "tiktok.com/@alice"},
                      InputCase{"CapitalWwwIsAPlainName", "WWW.tiktok.com/@alice", "WWW.tiktok.com/@alice"},
                      InputCase{"UrlWithoutPath", "https://www.tiktok.com", std::nullopt},
                      InputCase{"UrlWithSlashPath", "https://www.tiktok.com/", std::nullopt},
                      InputCase{"UrlWithAtAloneSegment", "https://www.tiktok.com/@/live", std::nullopt},
                      InputCase{"DoubledSlashBeforeName", "https://www.tiktok.com//@alice", "alice"},
                      InputCase{"ShortLinkGivesItsCode", "https://vm.tiktok.com/ZMabc123/", "ZMabc123"},
                      InputCase{"OtherSchemeAndHost", "http://example.org/@bob/video/1", "bob"},
                      InputCase{"RejectedUrlComesBackTrimmed", "  @@https://[www.tiktok.com/@alice  ",
                                "https://[www.tiktok.com/@alice"},
                      InputCase{"RejectedPortComesBackTrimmed", "https://www.tiktok.com:99999/@alice",
                                "https://www.tiktok.com:99999/@alice"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UsernameCase {
    const char* name;
    std::string raw;
    std::string expected;  // the username, or a part of the message that refuses it
    bool accepted;
};

void PrintTo(const UsernameCase& c, std::ostream* os)
{
    *os << c.name;
}

class CreatorUsername : public ::testing::TestWithParam<UsernameCase> {};

TEST_P(CreatorUsername, HoldsWhatIsAddedToTheSitesRules)
{
    // With no value set here the default site counts, whatever the environment of the test run
    // holds.
    test::ScopedEnv web("ORVELLA_WEB_BASE_URL", std::nullopt);
    const auto& c = GetParam();
    const auto username = creator_username(c.raw);
    // Has to stop the test on a mismatch, because the branches below read a value or an error that
    // would not be there.
    ASSERT_EQ(username.ok(), c.accepted) << (username ? username.value() : username.error().message);
    if (c.accepted) {
        EXPECT_EQ(username.value(), c.expected);
    } else {
        EXPECT_NE(username.error().message.find(c.expected), std::string::npos) << username.error().message;
    }
}

// Texts looked for in the refusal messages, one for each ground. They are matched as fragments, so
// the wording around them may change without breaking a case.
const std::string NO_NAME = "Enter a TikTok username or profile URL.";
const std::string OTHER_SITE = "not a TikTok address";
const std::string NOT_A_CREATOR = "names no creator";
const std::string IMPOSSIBLE = "not a possible TikTok username";

// The host is judged here, unlike in `parse_creator_input`: "tiktok.com/@alice/" without a scheme
// is a link to alice, and a host in capitals counts too. What stands before an at sign in the host
// part is user information, so that row belongs to the host after it. A leading at sign makes the
// text a name, so a slash behind it gives an impossible name and not another site. Names of 24
// characters pass and 25 fail. On the site itself, "/explore" has no at sign and names no creator.
INSTANTIATE_TEST_SUITE_P(
    Rules, CreatorUsername,
    ::testing::Values(
        UsernameCase{"PlainName", "alice", "alice", true},
        UsernameCase{"AtNameWithBlanks", "  @@Al.ice_99  ", "Al.ice_99", true},
        UsernameCase{"TrailingSlash", "alice/", "alice", true},
        UsernameCase{"TwentyFourCharacters", std::string(24, 'a'), std::string(24, 'a'), true},
        UsernameCase{"ProfileUrl", "https://www.tiktok.com/@alice", "alice", true},
        UsernameCase{"LiveUrlWithQuery", "https://www.tiktok.com/@alice/live?lang=en#top", "alice", true},
        UsernameCase{"VideoUrl", "https://www.tiktok.com/@alice/video/7301?is_from_webapp=1", "alice", true},
        UsernameCase{"WwwWithoutScheme", "www.tiktok.com/@alice/live", "alice", true},
        UsernameCase{"BareHostWithoutScheme", "tiktok.com/@alice/", "alice", true},
        UsernameCase{"MobileHost", "https://m.tiktok.com/@alice", "alice", true},
        UsernameCase{"HostInCapitalsAndHttp", "HTTP://WWW.TikTok.com/@alice", "alice", true},
        UsernameCase{"DoubledSlash", "https://www.tiktok.com//@alice", "alice", true},
        UsernameCase{"Empty", "", NO_NAME, false}, UsernameCase{"Blank", " \t ", NO_NAME, false},
        UsernameCase{"AtAlone", "@", NO_NAME, false}, UsernameCase{"SlashAlone", "/", NO_NAME, false},
        UsernameCase{"SiteWithoutPath", "https://www.tiktok.com/", NO_NAME, false},
        UsernameCase{"OtherSite", "youtube.com/@x", OTHER_SITE, false},
        UsernameCase{"OtherSiteWithScheme", "https://www.youtube.com/@x", OTHER_SITE, false},
        UsernameCase{"OtherSiteWithDeepPath", "evil.example/phish/@x", OTHER_SITE, false},
        UsernameCase{"LookalikeHost", "https://tiktok.com.evil.example/@x", OTHER_SITE, false},
        UsernameCase{"UserInfoBeforeTheRealHost", "https://www.tiktok.com@evil.example/@x", OTHER_SITE, false},
        UsernameCase{"OtherScheme", "ftp://www.tiktok.com/@x", OTHER_SITE, false},
        UsernameCase{"FileScheme", "file:///etc/@passwd", OTHER_SITE, false},
        UsernameCase{"ShortLink", "https://vm.tiktok.com/ZMabc123/", NOT_A_CREATOR, false},
        UsernameCase{"PageOfTheSite", "https://www.tiktok.com/explore", NOT_A_CREATOR, false},
        UsernameCase{"TwentyFiveCharacters", std::string(25, 'a'), IMPOSSIBLE, false},
        UsernameCase{"InnerBlank", "al ice", IMPOSSIBLE, false}, UsernameCase{"Hyphen", "al-ice", IMPOSSIBLE, false},
        UsernameCase{"NotAscii", "\xc3\xa9lise", IMPOSSIBLE, false},
        UsernameCase{"EscapeSequence", "a\x1b[2Jb", IMPOSSIBLE, false},
        UsernameCase{"Newline", "alice\nbob", IMPOSSIBLE, false},
        UsernameCase{"SlashAfterAt", "@evil.example/phish", IMPOSSIBLE, false},
        UsernameCase{"ImpossibleNameInUrl", "https://www.tiktok.com/@a%20b", IMPOSSIBLE, false},
        UsernameCase{"VeryLongInput", "@" + std::string(5000, 'a'), IMPOSSIBLE, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreatorUsernameHost, TheConfiguredSiteCountsAsTheSite)
{
    // The configured address ends in a slash, yet the link below must still match it.
    test::ScopedEnv web("ORVELLA_WEB_BASE_URL", "http://127.0.0.1:8081/");
    const auto username = creator_username("http://127.0.0.1:8081/@alice/live");
    ASSERT_TRUE(username) << username.error().message;
    EXPECT_EQ(username.value(), "alice");
    // The port is the same and the host differs in one digit, which is enough to be refused.
    EXPECT_FALSE(creator_username("http://127.0.0.2:8081/@alice"));
}

struct ProfileCase {
    const char* name;
    std::optional<std::string> username;
    std::optional<std::string> expected;
};

void PrintTo(const ProfileCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProfileUrl : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileUrl, PointsAtTheProfilePage)
{
    test::ScopedEnv web("ORVELLA_WEB_BASE_URL", std::nullopt);
    const auto& c = GetParam();
    const std::optional<std::string_view> name =
        c.username ? std::optional<std::string_view>(*c.username) : std::nullopt;
    EXPECT_EQ(creator_profile_url(name), c.expected);
}

// The username rules are not applied here: "a/b?c#d" is accepted and its separators are
// percent-encoded, slash as %2F, question mark as %3F and hash as %23, so the name stays one path
// segment. Text with nothing left after trimming, such as " @ ", gives no link.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileUrl,
    ::testing::Values(ProfileCase{"Plain", "alice", "https://www.tiktok.com/@alice"},
                      ProfileCase{"BlanksAndAts", "  @@alice ", "https://www.tiktok.com/@alice"},
                      ProfileCase{"DotsAndUnderscoresStay", "al.ice_99", "https://www.tiktok.com/@al.ice_99"},
                      // A stored name can never steer the link to another path or query.
                      ProfileCase{"SeparatorsAreEncoded", "a/b?c#d", "https://www.tiktok.com/@a%2Fb%3Fc%23d"},
                      ProfileCase{"Empty", "", std::nullopt}, ProfileCase{"AtAlone", " @ ", std::nullopt},
                      ProfileCase{"Null", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileUrlHost, FollowsTheConfiguredSite)
{
    test::ScopedEnv web("ORVELLA_WEB_BASE_URL", "http://127.0.0.1:8081/");
    // The base ends in a slash, but the link has one slash before the at sign, not two.
    EXPECT_EQ(creator_profile_url("alice"), "http://127.0.0.1:8081/@alice");
}

}  // namespace
}  // namespace orvella
