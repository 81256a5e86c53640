/*
 * Tests how a live room's stream is found when the page itself carries none. The first half feeds
 * raw answers to the parser and checks which stream, title and live state it takes from them. The
 * second half runs a whole check against a fake site: the page gives a room id, the backend is
 * asked about that room, and the site's webcast answer is used only if the backend has no stream.
 * A gate called before each site request can cancel the check.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/capture/live_state.hpp"
#include "core/capture/tiktok.hpp"
#include "support/fake_video_site.hpp"
#include "support/log_capture.hpp"
#include "support/log_text.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

using test::FakeVideoSite;

// live has three states: true, false, and empty when the answer does not tell. With ok false the
// remaining fields are not compared.
struct WebcastCase {
    const char* name;
    std::string body;
    bool ok;
    std::optional<bool> live;
    std::optional<std::string> stream_url;
    std::optional<std::string> title;
};

void PrintTo(const WebcastCase& c, std::ostream* os)
{
    *os << c.name;
}

class WebcastAnswer : public ::testing::TestWithParam<WebcastCase> {};

TEST_P(WebcastAnswer, IsReadDefensively)
{
    const auto& c = GetParam();
    const auto room = live_state::read_webcast_room_info(c.body);
    ASSERT_EQ(room.ok(), c.ok) << (room.ok() ? "" : room.error().message);
    if (!c.ok) {
        // A refused answer has no value to read, so the comparisons below apply to accepted ones
        // only.
        return;
    }
    EXPECT_EQ(room.value().live, c.live);
    EXPECT_EQ(room.value().stream_url, c.stream_url);
    EXPECT_EQ(room.value().title, c.title);
}

// The qualities are listed from low to high, so taking the first entry would give sd2.flv instead
// of the expected fhd.flv.
const std::string ALL_QUALITIES =
    R"({"data":{"status":2,"title":"Hi","stream_url":{"flv_pull_url":{"SD2":"http://c/sd2.flv","SD1":"http://c/sd1.flv",)"
    R"("HD1":"http://c/hd1.flv","FULL_HD1":"http://c/fhd.flv"},"rtmp_pull_url":"rtmp://c/r"}}})";

// Only text that is not a JSON object, or is one byte over the limit, is refused. Missing or
// mistyped fields count as absent: status 4 gives live false, but the string "2" gives no live
// state at all. Any non-empty FLV address, even under an unknown quality such as LD, is preferred
// to RTMP.
INSTANTIATE_TEST_SUITE_P(
    Answers, WebcastAnswer,
    ::testing::Values(
        WebcastCase{"LiveTakesTheHighestFlvQuality", ALL_QUALITIES, true, true, "http://c/fhd.flv", "Hi"},
        WebcastCase{
            "HdBeforeSd",
            R"({"data":{"status":2,"stream_url":{"flv_pull_url":{"SD1":"http://c/sd1","HD1":"http://c/hd1"}}}})", true,
            true, "http://c/hd1", std::nullopt},
        WebcastCase{
            "UnknownQualityBeatsRtmp",
            R"({"data":{"status":2,"stream_url":{"flv_pull_url":{"LD":"http://c/ld"},"rtmp_pull_url":"rtmp://c/r"}}})",
            true, true, "http://c/ld", std::nullopt},
        WebcastCase{"RtmpWhenNoFlv", R"({"data":{"status":2,"stream_url":{"rtmp_pull_url":"rtmp://c/r"}}})", true, true,
                    "rtmp://c/r", std::nullopt},
        WebcastCase{"NotLive", R"({"data":{"status":4,"title":"Bye"}})", true, false, std::nullopt, "Bye"},
        WebcastCase{"NoData", R"({"status_code":4003110})", true, std::nullopt, std::nullopt, std::nullopt},
        WebcastCase{"EmptyQualityIsSkipped",
                    R"({"data":{"status":2,"stream_url":{"flv_pull_url":{"FULL_HD1":"","SD1":"http://c/sd1"}}}})", true,
                    true, "http://c/sd1", std::nullopt},
        WebcastCase{
            "WrongTypesAreAbsence",
            R"({"data":{"status":"2","title":7,"stream_url":{"flv_pull_url":["http://c/x"],"rtmp_pull_url":9}}})", true,
            std::nullopt, std::nullopt, std::nullopt},
        WebcastCase{"DataNotAnObject", R"({"data":[1,2]})", true, std::nullopt, std::nullopt, std::nullopt},
        WebcastCase{"NotJson", "<html>blocked</html>", false, {}, {}, {}},
        WebcastCase{"NotAnObject", "[]", false, {}, {}, {}},
        WebcastCase{"Oversize", std::string(live_state::MAX_WEBCAST_ANSWER_BYTES + 1, ' '), false, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Held as text because the value is above 2^53, where a double can no longer represent every
// integer.
constexpr const char* ROOM = "7312345678901234567";

// A live page without stream data, so that the room is asked for.
class RoomFallback : public ::testing::Test {
protected:
    RoomFallback()
    {
        // The added quotes make the id a JSON string within the page state.
        site.set_state_text("alice", test::live_state_without_stream_data(std::string("\"") + ROOM + "\""));
    }

    LiveCheckResult check(const SiteRequestGate& gate = {})
    {
        ProbeOptions options;
        options.before_site_request = gate;
        return TikTok(std::move(options)).check("alice");
    }

    test::TempHome home;
    FakeVideoSite site;
    // Built from site, so it must be declared after it; members are destroyed in reverse order,
    // which removes the addresses before the site.
    test::FakeSiteAddresses addresses{site};
    test::LogCapture logs;
};

struct FallbackCase {
    const char* name;
    std::optional<std::string> backend;  // absent: the backend does not know the room (404)
    std::optional<std::string> site;     // absent: the site does not know the room (404)
    bool site_asked;
    bool live;
    std::optional<std::string> stream_url;
    bool error_logged;
};

void PrintTo(const FallbackCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the parameter from WithParamInterface because TestWithParam would bring in a second
// ::testing::Test base beside the one from RoomFallback.
class RoomFallbackOrder : public RoomFallback, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(RoomFallbackOrder, AsksTheBackendFirstThenTheSite)
{
    const auto& c = GetParam();
    if (c.backend) {
        site.set_room_info(ROOM, *c.backend);
    }
    if (c.site) {
        site.set_webcast_room_info(ROOM, *c.site);
    }
    int turns = 0;
    const LiveCheckResult result = check([&turns] {
        ++turns;
        return true;
    });

    // One backend request in every case: a 404 or a broken answer leads on to the site, not to a
    // retry.
    EXPECT_EQ(site.request_count("/api/tiktok/room_info"), 1);
    // The query is compared as whole text, so the order of its parameters matters too.
    EXPECT_EQ(site.webcast_queries(), c.site_asked ? std::vector<std::string>{std::string("aid=1988&room_id=") + ROOM}
                                                   : std::vector<std::string>{});
    // Every request to the site took a turn; the backend's did not.
    EXPECT_EQ(turns, c.site_asked ? 2 : 1);
    EXPECT_EQ(result.live, c.live) << test::log_text(logs);
    EXPECT_EQ(result.stream_url, c.stream_url);
    // A failed backend alone is not reported as an error; the log entry is expected only when the
    // site fails as well.
    EXPECT_EQ(test::count_logs_containing(logs, "Error checking live status"), c.error_logged ? 1 : 0)
        << test::log_text(logs);
}

const std::string SITE_LIVE =
    R"({"data":{"status":2,"title":"T","stream_url":{"flv_pull_url":{"SD1":"http://c/sd1"}}}})";

// In the first case the site also has a stream ready, so asking it needlessly would show. A
// backend stream counts as live without any status. NeitherHasAStream stays live with no address,
// since status 2 alone settles that.
INSTANTIATE_TEST_SUITE_P(
    Order, RoomFallbackOrder,
    ::testing::Values(
        FallbackCase{"BackendStreamIsEnough", R"({"data":{"stream_url":{"rtmp_pull_url":"rtmp://b/x"}}})", SITE_LIVE,
                     false, true, "rtmp://b/x", false},
        FallbackCase{"BackendWithoutStreamThenSite", R"({"data":{}})", SITE_LIVE, true, true, "http://c/sd1", false},
        FallbackCase{"BackendUnknownRoomThenSite", std::nullopt, SITE_LIVE, true, true, "http://c/sd1", false},
        FallbackCase{"BrokenBackendThenSite", "<html>502</html>", SITE_LIVE, true, true, "http://c/sd1", false},
        FallbackCase{"SiteSaysEnded", R"({"data":{}})", R"({"data":{"status":4}})", true, false, std::nullopt, false},
        FallbackCase{"NeitherHasAStream", R"({"data":{}})", R"({"data":{"status":2}})", true, true, std::nullopt,
                     false},
        FallbackCase{"BothFail", "<html>502</html>", std::nullopt, true, false, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoomFallback, AGateThatRefusesBeforeTheSiteCancelsTheCheck)
{
    site.set_room_info(ROOM, R"({"data":{}})");
    site.set_webcast_room_info(ROOM, SITE_LIVE);
    int turns = 0;
    // The first turn, for the page, passes as 1 < 2; the second, for the webcast answer, is
    // refused as 2 < 2 is false.
    const LiveCheckResult result = check([&turns] { return ++turns < 2; });

    EXPECT_TRUE(result.cancelled);
    // The site had a playable stream prepared, so an ignored refusal would put its address here.
    EXPECT_FALSE(result.stream_url);
    EXPECT_TRUE(site.webcast_queries().empty());
}

}  // namespace
}  // namespace orvella
