/*
 * Follows one live check from a creator's page to a stream address. A fake site serves the page;
 * the check reads the JSON state embedded in it and, when the state says live but carries no
 * stream data, asks the room-info backend with the room id from the page. The fixture points the
 * code at the fake site, captures the log and hands out fresh `TikTok` objects. A page has to be
 * set before the check runs; the result, the log lines and the requests the site received are
 * compared afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/capture/tiktok.hpp"
#include "support/fake_video_site.hpp"
#include "support/log_capture.hpp"
#include "support/log_text.hpp"
#include "support/net_fixtures.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

using nlohmann::json;
using test::FakeVideoSite;
using test::StreamQuality;

constexpr const char* USER = "alice";

// A live-page state whose one member at `pointer` is replaced by `value`.
std::string live_state_with(const std::string& pointer, const json& value)
{
    json state = test::live_state("https://cdn.example/alice.flv", "Hello", StreamQuality::Hd);
    // Indexing with a pointer creates missing members, so a misspelt pointer would add a member
    // instead of failing.
    state[json::json_pointer(pointer)] = value;
    return state.dump();
}

std::string live_state_without(const std::string& pointer)
{
    json state = test::live_state("https://cdn.example/alice.flv", "Hello", StreamQuality::Hd);
    const json::json_pointer path(pointer);
    // Erasing works by key on the parent, so the pointer is split: for a path ending in
    // "/liveRoom/title" the parent is liveRoom and the key is "title". An absent key is ignored,
    // so a misspelt last part would leave the state whole.
    state[path.parent_pointer()].erase(path.back());
    return state.dump();
}

// A live state with a byte that is not UTF-8 in a member the check never reads.
std::string live_state_with_a_stray_byte()
{
    json state = test::live_state("https://cdn.example/alice.flv", "Hello", StreamQuality::Hd);
    state["AppContext"] = {{"bio", "caf@@"}};
    std::string text = state.dump();
    // `dump` throws on text that is not UTF-8, so the byte goes in after serializing, in place of
    // the marker.
    text.replace(text.find("@@"), 2, "\xE9");
    return text;
}

// The stream-data document of a live state, replaced by `document` (as text).
std::string live_state_with_stream_document(const std::string& document)
{
    // The document is stored as a JSON string, not as nested JSON, so a case can hold broken JSON
    // inside a state that itself parses.
    return live_state_with("/LiveRoom/liveRoomUserInfo/liveRoom/streamData/pull_data/stream_data", document);
}

class LiveCheck : public ::testing::Test {
protected:
    TikTok probe(std::chrono::milliseconds page_timeout = std::chrono::milliseconds(20000),
                 std::chrono::milliseconds room_info_timeout = std::chrono::milliseconds(15000))
    {
        ProbeOptions options;
        // The lambda reads the member when asked, so a test may set `proxy` before or after this
        // call; it also means that the object must not be used after the fixture is gone.
        options.proxy_source = [this] { return proxy; };
        options.page_timeout = page_timeout;
        options.room_info_timeout = room_info_timeout;
        return TikTok(std::move(options));
    }

    test::TempHome home;
    FakeVideoSite site;
    // Built from `site`, so it must be declared after it: members are constructed in this order
    // and destroyed in reverse.
    test::FakeSiteAddresses addresses{site};
    test::LogCapture logs;
    std::optional<std::string> proxy;
};

// What one check should end with. `log` is an exact INFO line, or for ERROR
// a fragment of the failure text after the fixed prefix.
struct PageCase {
    const char* name;
    std::string body;
    bool live;
    // Compared only for a live case; none there means that the creator is live but no address was
    // found.
    std::optional<std::string> stream_url;
    std::optional<std::string> title;
    // "ERROR" also means that the result must carry an error; with "INFO" it must carry none, even
    // when the page was blocked.
    const char* level;
    // Empty in the live cases, where no line beyond the opening one is looked for.
    std::string log;
};

void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameter comes in through the interface, because `LiveCheck` is already a GoogleTest
// fixture and `TestWithParam` would bring in a second `Test` base. The classes for room answers
// and room ids do the same.
class LivePage : public LiveCheck, public ::testing::WithParamInterface<PageCase> {};

TEST_P(LivePage, DecidesFromTheEmbeddedState)
{
    const auto& c = GetParam();
    site.set_page(USER, c.body);

    const LiveCheckResult found = probe().check(USER);
    EXPECT_EQ(found.live, c.live);
    // The wanted flag is read off the log text, so a new blocked case must use the same opening
    // words. In the table, "Please wait..." in a paragraph after the state makes a page blocked
    // even though the state says live, while the same words as the title leave it live.
    EXPECT_EQ(found.blocked, c.log.starts_with("IP Blocked By WAF"));
    if (c.live) {
        EXPECT_EQ(found.stream_url, c.stream_url);
        EXPECT_EQ(found.title, c.title);
    }
    const bool failed = std::string(c.level) == "ERROR";
    ASSERT_EQ(found.error.has_value(), failed) << found.error.value_or("");
    if (failed) {
        EXPECT_NE(found.error->find(c.log), std::string::npos) << *found.error;
    }
    EXPECT_TRUE(test::has_log(logs, "INFO", "Checking live status for alice")) << test::log_text(logs);
    if (failed) {
        const std::string prefix = "Error checking live status for alice: ";
        // Hides the check's result of the same name inside this block. Prefix and fragment must be
        // in one line; two separate searches could be satisfied by two different lines.
        bool found = false;
        for (const auto& line : logs.lines()) {
            found = found || (line.level == "ERROR" && line.message.starts_with(prefix) &&
                              line.message.find(c.log) != std::string::npos);
        }
        EXPECT_TRUE(found) << "wanted an error with \"" << c.log << "\" in:\n" << test::log_text(logs);
    } else if (!c.log.empty()) {
        EXPECT_TRUE(test::has_log(logs, c.level, c.log)) << test::log_text(logs);
    }
    if (!failed) {
        EXPECT_EQ(test::count_logs_containing(logs, "Error checking live status"), 0) << test::log_text(logs);
    }
    // Holds for failures too: a check asks for the page once and does not try again.
    EXPECT_EQ(site.request_count("/@alice/live"), 1);
}

TEST_F(LiveCheck, AHugeBadTokenGivesAShortErrorLine)
{
    // The string has 3,000,000 characters and then a raw control character, which JSON forbids, so
    // parsing fails with that whole token in hand. The JSON library's own message quotes the last
    // token it read, hence the length limit below.
    site.set_page(USER, test::page_with_state("{\"bio\":\"" + std::string(3'000'000, 'x') + "\x01\"}"));
    EXPECT_FALSE(probe().check_live(USER));
    bool found = false;
    for (const auto& line : logs.lines()) {
        if (line.level == "ERROR" && line.message.starts_with("Error checking live status for alice: ")) {
            found = true;
            EXPECT_LT(line.message.size(), 500U);
        }
    }
    // Cuts the failure output, which could otherwise repeat the megabytes the test is about.
    EXPECT_TRUE(found) << test::log_text(logs).substr(0, 2000);
}

// Must equal the address written out in the state helpers above, because cases built with them
// expect this one.
const std::string kUrl = "https://cdn.example/alice.flv";

// Where a literal is joined to a live state minus its first brace, both form one object: the
// missing comma in "ItemModule" spoils the whole state though that entry is not read, while a
// look-alike room under "SEO" is passed over. If "hd" is present it decides: without "main" the
// check fails even with a usable "origin". A null "flv" means live without an address, a missing
// one is an error. A status of "2" as text or of true counts as not streaming.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LivePage,
    ::testing::Values(
        PageCase{"LiveWithHd", test::page_with_state(test::live_state(kUrl, "Hello &amp; welcome").dump()), true, kUrl,
                 "Hello &amp; welcome", "INFO", ""},
        PageCase{"OriginOnly", test::page_with_state(test::live_state(kUrl, "Hi", StreamQuality::Origin).dump()), true,
                 kUrl, "Hi", "INFO", ""},
        PageCase{"HdWinsOverOrigin", test::page_with_state(test::live_state(kUrl, "Hi", StreamQuality::Both).dump()),
                 true, kUrl, "Hi", "INFO", ""},
        PageCase{"NeitherQualityIsLiveWithoutUrl",
                 test::page_with_state(test::live_state(kUrl, "Hi", StreamQuality::Neither).dump()), true, std::nullopt,
                 "Hi", "INFO", ""},
        PageCase{"NullFlvIsLiveWithoutUrl",
                 test::page_with_state(live_state_with_stream_document(R"({"data":{"hd":{"main":{"flv":null}}}})")),
                 true, std::nullopt, "Hello", "INFO", ""},
        PageCase{"MissingFlvIsAnError",
                 test::page_with_state(live_state_with_stream_document(R"({"data":{"hd":{"main":{"hls":"x"}}}})")),
                 false,
                 {},
                 {},
                 "ERROR",
                 "missing stream data.data.hd.main.flv"},
        PageCase{"StrayNonUtf8ByteIsNoObstacle", test::page_with_state(live_state_with_a_stray_byte()), true,
                 "https://cdn.example/alice.flv", "Hello", "INFO", ""},
        PageCase{"MissingTitleIsNull",
                 test::page_with_state(live_state_without("/LiveRoom/liveRoomUserInfo/liveRoom/title")), true, kUrl,
                 std::nullopt, "INFO", ""},
        PageCase{"Offline",
                 test::page_with_state(test::offline_state().dump()),
                 false,
                 {},
                 {},
                 "INFO",
                 "alice is not streaming yet."},
        PageCase{"StatusWrittenAsText",
                 test::page_with_state(live_state_with("/LiveRoom/liveRoomUserInfo/liveRoom/status", "2")),
                 false,
                 {},
                 {},
                 "INFO",
                 "alice is not streaming yet."},
        PageCase{"StatusTrueIsNotTwo",
                 test::page_with_state(live_state_with("/LiveRoom/liveRoomUserInfo/liveRoom/status", true)),
                 false,
                 {},
                 {},
                 "INFO",
                 "alice is not streaming yet."},
        PageCase{"CurrentRoomWithoutLiveRoom",
                 test::page_with_state(R"({"CurrentRoom":{},"AppContext":{}})"),
                 false,
                 {},
                 {},
                 "INFO",
                 "No Live Room Info found for alice"},
        PageCase{"BlockedPage",
                 test::blocked_page(),
                 false,
                 {},
                 {},
                 "INFO",
                 "IP Blocked By WAF while checking live status for alice"},
        PageCase{"BlockedEvenWithState",
                 test::page_with_state(test::live_state(kUrl, "Hi").dump()) + "<p>Please wait...</p>",
                 false,
                 {},
                 {},
                 "INFO",
                 "IP Blocked By WAF while checking live status for alice"},
        PageCase{"TitleSayingPleaseWaitIsStillLive",
                 test::page_with_state(test::live_state(kUrl, "Please wait... starting soon").dump()), true, kUrl,
                 "Please wait... starting soon", "INFO", ""},
        PageCase{"NoStateScript",
                 "<!DOCTYPE html><html><body><script>var a = 1;</script></body></html>",
                 false,
                 {},
                 {},
                 "INFO",
                 "Failed to extract stream data for alice"},
        PageCase{"TruncatedStateScript",
                 R"(<html><script id="SIGI_STATE" type="application/json">{"LiveRoom":{"liveRoomUserInfo")",
                 false,
                 {},
                 {},
                 "INFO",
                 "Failed to extract stream data for alice"},
        PageCase{"StateTagWithOtherAttributes",
                 R"(<script id="SIGI_STATE" type="application/json" nonce="1">{}</script>)",
                 false,
                 {},
                 {},
                 "INFO",
                 "Failed to extract stream data for alice"},
        PageCase{"BodyIsNotHtml",
                 std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
                 false,
                 {},
                 {},
                 "INFO",
                 "Failed to extract stream data for alice"},
        PageCase{"InvalidStateJson",
                 test::page_with_state(R"({"LiveRoom": {"liveRoomUserInfo": )"),
                 false,
                 {},
                 {},
                 "ERROR",
                 "page state is not valid JSON"},
        PageCase{
            "BrokenEntryThatIsNotRead",
            test::page_with_state(R"({"ItemModule": {"1": [1 2]}, )" + test::live_state(kUrl, "Hi").dump().substr(1)),
            false,
            {},
            {},
            "ERROR",
            "page state is not valid JSON"},
        PageCase{"LookalikeRoomInAnEntryThatIsNotRead",
                 test::page_with_state(R"({"SEO": {"LiveRoom": {"liveRoomUserInfo": {"liveRoom": {"status": 4}}}}, )" +
                                       test::live_state(kUrl, "Hi").dump().substr(1)),
                 true, kUrl, "Hi", "INFO", ""},
        PageCase{
            "StateIsAnArray", test::page_with_state("[1, 2]"), false, {}, {}, "ERROR", "page state is not an object"},
        PageCase{"DeeplyNestedState",
                 test::page_with_state(std::string(200000, '[') + std::string(200000, ']')),
                 false,
                 {},
                 {},
                 "ERROR",
                 "page state is not an object"},
        PageCase{"NeitherLiveRoomNorCurrentRoom",
                 test::page_with_state(R"({"AppContext":{}})"),
                 false,
                 {},
                 {},
                 "ERROR",
                 "missing LiveRoom"},
        PageCase{"LiveRoomIsAList",
                 test::page_with_state(R"({"LiveRoom":[]})"),
                 false,
                 {},
                 {},
                 "ERROR",
                 "LiveRoom is not an object"},
        PageCase{"NoLiveRoomUserInfo",
                 test::page_with_state(R"({"LiveRoom":{}})"),
                 false,
                 {},
                 {},
                 "ERROR",
                 "missing LiveRoom.liveRoomUserInfo"},
        PageCase{"LiveRoomObjectIsNull",
                 test::page_with_state(live_state_with("/LiveRoom/liveRoomUserInfo/liveRoom", nullptr)),
                 false,
                 {},
                 {},
                 "ERROR",
                 "LiveRoom.liveRoomUserInfo.liveRoom is not an object"},
        PageCase{"NoStatus",
                 test::page_with_state(live_state_without("/LiveRoom/liveRoomUserInfo/liveRoom/status")),
                 false,
                 {},
                 {},
                 "ERROR",
                 "missing LiveRoom.liveRoomUserInfo.liveRoom.status"},
        PageCase{"StreamDataIsNull",
                 test::page_with_state(live_state_with("/LiveRoom/liveRoomUserInfo/liveRoom/streamData", nullptr)),
                 false,
                 {},
                 {},
                 "ERROR",
                 "streamData is not an object"},
        PageCase{
            "NoPullData",
            test::page_with_state(live_state_with("/LiveRoom/liveRoomUserInfo/liveRoom/streamData", json::object())),
            false,
            {},
            {},
            "ERROR",
            "missing LiveRoom.liveRoomUserInfo.liveRoom.streamData.pull_data"},
        PageCase{"StreamDataIsAnObjectNotText",
                 test::page_with_state(live_state_with(
                     "/LiveRoom/liveRoomUserInfo/liveRoom/streamData/pull_data/stream_data", json{{"data", 1}})),
                 false,
                 {},
                 {},
                 "ERROR",
                 "stream_data is not text"},
        PageCase{"StreamDataTextIsNotJson",
                 test::page_with_state(live_state_with_stream_document("{data: hd}")),
                 false,
                 {},
                 {},
                 "ERROR",
                 "stream data is not valid JSON"},
        PageCase{"StreamDocumentWithoutData",
                 test::page_with_state(live_state_with_stream_document(R"({"common":{}})")),
                 false,
                 {},
                 {},
                 "ERROR",
                 "missing stream data.data"},
        PageCase{"HdWithoutMainFailsEvenWithOrigin",
                 test::page_with_state(live_state_with_stream_document(
                     R"({"data":{"hd":{"sdk":1},"origin":{"main":{"flv":"https://cdn.example/o.flv"}}}})")),
                 false,
                 {},
                 {},
                 "ERROR",
                 "missing stream data.data.hd.main"},
        PageCase{"FlvIsANumber",
                 test::page_with_state(live_state_with_stream_document(R"({"data":{"hd":{"main":{"flv":5}}}})")),
                 false,
                 {},
                 {},
                 "ERROR",
                 "stream data.data.hd.main.flv is not text"},
        PageCase{"TitleIsAnObject",
                 test::page_with_state(live_state_with("/LiveRoom/liveRoomUserInfo/liveRoom/title", json::object())),
                 false,
                 {},
                 {},
                 "ERROR",
                 "liveRoom.title is not text"}),
    [](const auto& info) { return std::string(info.param.name); });

// Room-info fallback: the page says live without stream data.
struct RoomInfoCase {
    const char* name;
    std::string answer;
    bool live;
    std::optional<std::string> stream_url;
    std::optional<std::string> title;
    // Fragment of the logged failure, used when `live` is false; it must then appear in exactly
    // one line.
    std::string error;
};

void PrintTo(const RoomInfoCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoomInfoAnswer : public LiveCheck, public ::testing::WithParamInterface<RoomInfoCase> {};

TEST_P(RoomInfoAnswer, GivesTheStream)
{
    const auto& c = GetParam();
    // The room id here and in the next line must agree: the check takes it from the page and sends
    // it to the backend, which looks the answer up by it.
    site.set_state_text(USER, test::live_state_without_stream_data("7312345678901234567"));
    site.set_room_info("7312345678901234567", c.answer);
    auto tiktok = probe();

    EXPECT_EQ(tiktok.check_live(USER), c.live);

    // Checked before `front`, which is undefined on an empty list. One entry also shows that the
    // backend was asked once.
    ASSERT_EQ(site.room_info_queries().size(), 1U);
    EXPECT_EQ(site.room_info_queries().front(), "iyara=7312345678901234567");
    if (c.live) {
        // The getters give the outcome of the last check of this object, so the same object has to
        // be asked.
        EXPECT_EQ(tiktok.get_stream_url(), c.stream_url);
        EXPECT_EQ(tiktok.get_stream_title(), c.title);
        EXPECT_EQ(test::count_logs_containing(logs, "Error checking live status"), 0) << test::log_text(logs);
    } else {
        EXPECT_EQ(test::count_logs_containing(logs, "Error checking live status for alice: room info answer"), 1)
            << test::log_text(logs);
        EXPECT_EQ(test::count_logs_containing(logs, c.error), 1) << test::log_text(logs);
    }
}

// Missing members and null leaves are accepted: an empty object gives live with neither address
// nor title, and so do a null "rtmp_pull_url" and title. A null or a wrong type where an object
// belongs, as with a null "data", makes the check fail even though the page said live. An HTML
// entity in the title stays undecoded.
INSTANTIATE_TEST_SUITE_P(
    Answers, RoomInfoAnswer,
    ::testing::Values(
        RoomInfoCase{"Full", R"({"data":{"stream_url":{"rtmp_pull_url":"rtmp://cdn/x"},"title":"T &lt;3"}})", true,
                     "rtmp://cdn/x", "T &lt;3", ""},
        RoomInfoCase{"EmptyObject", "{}", true, std::nullopt, std::nullopt, ""},
        RoomInfoCase{"NoStreamUrl", R"({"data":{"title":"T"}})", true, std::nullopt, "T", ""},
        RoomInfoCase{"NullPullUrlAndTitle", R"({"data":{"stream_url":{"rtmp_pull_url":null},"title":null}})", true,
                     std::nullopt, std::nullopt, ""},
        RoomInfoCase{"DataIsNull", R"({"data":null})", false, {}, {}, "data is not an object"},
        RoomInfoCase{"DataIsText", R"({"data":"x"})", false, {}, {}, "data is not an object"},
        RoomInfoCase{
            "StreamUrlIsNull", R"({"data":{"stream_url":null}})", false, {}, {}, "data.stream_url is not an object"},
        RoomInfoCase{"StreamUrlIsAList",
                     R"({"data":{"stream_url":["rtmp://cdn/x"]}})",
                     false,
                     {},
                     {},
                     "data.stream_url is not an object"},
        RoomInfoCase{"PullUrlIsANumber",
                     R"({"data":{"stream_url":{"rtmp_pull_url":7}}})",
                     false,
                     {},
                     {},
                     "rtmp_pull_url is not text"},
        RoomInfoCase{"TitleIsAList", R"({"data":{"title":[]}})", false, {}, {}, "data.title is not text"},
        RoomInfoCase{"AnswerIsAList", "[]", false, {}, {}, "room info answer is not an object"},
        RoomInfoCase{"AnswerIsNotJson", "<html>Bad gateway</html>", false, {}, {}, "is not valid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveCheck, RoomInfoAnswerIsReadWhateverItsStatus)
{
    // The fake backend answers 404 with a JSON object for a room it does not know.
    site.set_state_text(USER, test::live_state_without_stream_data("\"42\""));
    auto tiktok = probe();
    // Room 42 was given no answer, so the reply is the 404; its JSON object is still read, and the
    // creator stays live without an address.
    EXPECT_TRUE(tiktok.check_live(USER)) << test::log_text(logs);
    EXPECT_EQ(tiktok.get_stream_url(), std::nullopt);
}

// The room id reaches the backend exactly as the page wrote it.
struct RoomIdCase {
    const char* name;
    // Pasted into the page as it is, so quotes are part of it: bare digits are a JSON number,
    // quoted ones are text.
    std::string room_id_json;
    std::string query;
};

void PrintTo(const RoomIdCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoomId : public LiveCheck, public ::testing::WithParamInterface<RoomIdCase> {};

TEST_P(RoomId, KeepsEveryDigit)
{
    const auto& c = GetParam();
    site.set_state_text(USER, test::live_state_without_stream_data(c.room_id_json));
    auto tiktok = probe();
    EXPECT_TRUE(tiktok.check_live(USER)) << test::log_text(logs);
    ASSERT_EQ(site.room_info_queries().size(), 1U);
    EXPECT_EQ(site.room_info_queries().front(), c.query);
}

// 7312345678901234567 lies above 2^53, in a range where neighbouring doubles are 1024 apart, so
// reading it as a double would change its last digits. The 30-digit id does not fit in 64 bits
// either, so the number's own text has to be kept. In the last row the ampersand becomes %26, the
// equals sign %3D and the hash %23.
INSTANTIATE_TEST_SUITE_P(
    Ids, RoomId,
    ::testing::Values(RoomIdCase{"BeyondDoublePrecision", "7312345678901234567", "iyara=7312345678901234567"},
                      RoomIdCase{"BeyondSixtyFourBits", "123456789012345678901234567890",
                                 "iyara=123456789012345678901234567890"},
                      RoomIdCase{"WithExponentAsWritten", "7.3e18", "iyara=7.3e18"},
                      RoomIdCase{"AsText", "\"7312345678901234567\"", "iyara=7312345678901234567"},
                      // Text that would add parameters stays inside the one value.
                      RoomIdCase{"TextWithSeparators", "\"1&iyara=2#x\"", "iyara=1%26iyara%3D2%23x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveCheck, RoomIdOfTheWrongKindFails)
{
    for (const std::string room_id : {"null", "true", "{}"}) {
        site.set_state_text(USER, test::live_state_without_stream_data(room_id));
        auto tiktok = probe();
        EXPECT_FALSE(tiktok.check_live(USER)) << room_id;
    }
    EXPECT_EQ(test::count_logs_containing(logs, "roomId is neither a number nor text"), 3) << test::log_text(logs);
    // The check fails before it asks the backend, so no request goes out without a usable id.
    EXPECT_TRUE(site.room_info_queries().empty());
}

TEST_F(LiveCheck, EachCheckStartsFromNothing)
{
    site.set_live(USER, kUrl, "First");
    // The same object must serve both checks; a fresh one from `probe` would have nothing left
    // over to find.
    auto tiktok = probe();
    ASSERT_TRUE(tiktok.check_live(USER));
    // This page is live but leads to the backend, whose answer has neither address nor title, so a
    // value found below could come only from the first check.
    site.set_state_text(USER, test::live_state_without_stream_data("\"9\""));
    site.set_room_info("9", R"({"data":{}})");
    ASSERT_TRUE(tiktok.check_live(USER));
    EXPECT_EQ(tiktok.get_stream_url(), std::nullopt);
    EXPECT_EQ(tiktok.get_stream_title(), std::nullopt);
}

TEST_F(LiveCheck, UsernameCannotLeaveItsPathSegment)
{
    site.set_live("a b", kUrl, "Spaced");
    auto tiktok = probe();
    EXPECT_TRUE(tiktok.check_live("a b"));
    // Put into the URL unescaped, the slashes and dots would lead to the room-info path and the
    // question mark would start a query. Escaped, the text is one segment for which no page was
    // set, so the check ends false and no room query arrives.
    EXPECT_FALSE(tiktok.check_live("alice/../../api/tiktok/room_info?iyara=1"));
    EXPECT_TRUE(site.room_info_queries().empty());
    EXPECT_EQ(site.request_count("/@a b/live"), 1);
}

TEST_F(LiveCheck, LargePageIsRead)
{
    // 20 << 20 is 20,971,520 bytes, or 20 MiB. They come before the state, so a limit on the page
    // size below that would cut the state off and fail the check.
    const std::string padding(20 << 20, 'x');
    site.set_page(USER, "<html><head><style>" + padding + "</style>" +
                            test::page_with_state(test::live_state(kUrl, "Big").dump()));
    auto tiktok = probe();
    EXPECT_TRUE(tiktok.check_live(USER)) << test::log_text(logs);
    EXPECT_EQ(tiktok.get_stream_url(), kUrl);
}

TEST_F(LiveCheck, UnreachableOrSilentServicesEndWithinTheirBound)
{
    test::SilentServer silent;
    // Live without stream data, so that the case with the silent backend gets as far as asking it.
    site.set_state_text(USER, test::live_state_without_stream_data("1"));
    struct Case {
        const char* name;
        std::string web;
        std::string api;
    };
    // Nothing should listen on a port just found free, so a connection is refused at once instead
    // of timing out.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::free_port());
    for (const auto& c : {Case{"silent page", silent.base_url(), site.api_base_url()},
                          Case{"silent backend", site.base_url(), silent.base_url() + "/api"},
                          Case{"refused page", closed, site.api_base_url()}}) {
        test::ScopedEnv web_base("ORVELLA_WEB_BASE_URL", c.web);
        test::ScopedEnv api_base("ORVELLA_API_BASE_URL", c.api);
        // Fresh for each case, so the count below is 1 each time and does not add up.
        test::LogCapture case_logs;
        // With 800 ms for the page and 800 ms for the room info, a check should take about 1.6 s
        // at most; the limit of 8 s leaves room for a slow machine, yet waiting out the default of
        // 20 s for the page would break it.
        auto tiktok = probe(std::chrono::milliseconds(800), std::chrono::milliseconds(800));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(tiktok.check_live(USER)) << c.name;
        const auto took = std::chrono::steady_clock::now() - start;
        // Bounded by the time-outs, not by the server.
        EXPECT_LT(took, std::chrono::seconds(8)) << c.name;
        EXPECT_EQ(test::count_logs_containing(case_logs, "Error checking live status for alice: "), 1)
            << c.name << "\n"
            << test::log_text(case_logs);
    }
    // At least one connection from each of the two silent cases, which shows that they reached the
    // server and did not fail earlier.
    EXPECT_GE(silent.accepted(), 2);
}

TEST_F(LiveCheck, RefusingProxyFailsTheCheck)
{
    site.set_live(USER, kUrl, "Hi");
    const std::string port = std::to_string(test::free_port());
    for (const std::string scheme : {"http", "socks5h", "socks"}) {
        proxy = scheme + "://127.0.0.1:" + port;
        auto tiktok = probe();
        EXPECT_FALSE(tiktok.check_live(USER)) << scheme;
    }
    EXPECT_EQ(test::count_logs_containing(logs, "Error checking live status for alice: "), 3) << test::log_text(logs);
    // The site itself is live and reachable, so a count of 0 shows that the check does not fall
    // back to a direct connection when the proxy fails.
    EXPECT_EQ(site.request_count("/@alice/live"), 0);
}

TEST_F(LiveCheck, ProxyIsReadForEveryCheckAndAFailingSourceMeansNone)
{
    site.set_live(USER, kUrl, "Hi");
    int reads = 0;
    ProbeOptions options;
    // The return type must be written out: the body ends in a throw, so it would be deduced as
    // void and the lambda would not fit `proxy_source`.
    options.proxy_source = [&reads]() -> std::optional<std::string> {
        ++reads;
        throw std::runtime_error("settings unreadable");
    };
    TikTok tiktok(std::move(options));
    // The exception from the source must not leave the check, which goes on without a proxy and
    // finds the stream.
    EXPECT_TRUE(tiktok.check_live(USER)) << test::log_text(logs);
    EXPECT_TRUE(tiktok.check_live(USER));
    // Two checks, two reads: the setting is not cached, so a changed proxy applies from the next
    // check.
    EXPECT_EQ(reads, 2);
}

TEST_F(LiveCheck, OnlyStreamAddressesAreKeptForRecording)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://pull.example/stage/live.flv?expire=1", true},
        {"rtmp://pull.example/live/7301", true},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"concat:/etc/passwd|/etc/hosts", false},
        {"tcp://127.0.0.1:1", false},
        {"http://pull.example/a.flv\r\nCookie: x", false},
    };
    // `logs` keeps the lines of earlier rounds, so the wanted number grows: 0 after the two good
    // addresses, then 1 up to 5.
    int refused = 0;
    for (const auto& [url, kept] : cases) {
        site.set_live(USER, url, "Live");
        const LiveCheckResult found = probe().check(USER);
        // A refused address does not change the verdict: the creator is still live, but without an
        // address to record.
        EXPECT_TRUE(found.live) << url;
        EXPECT_EQ(found.stream_url, kept ? std::optional<std::string>(url) : std::nullopt) << url;
        refused += kept ? 0 : 1;
        EXPECT_EQ(test::count_logs_containing(
                      logs, "Not recording alice: the stream address is not an http, https or rtmp address"),
                  refused)
            << url;
    }
}

}  // namespace
}  // namespace orvella
