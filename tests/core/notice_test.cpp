/*
 * Checks how a notice is built, worded and turned into JSON, starting from a saved recording's
 * record or from a monitor event. Both ways lead to the same Notice type, from which
 * notice_summary and notice_body make the text for people and notice_document the JSON for
 * programs. A fixed time is passed in, so the time in the JSON can be compared exactly. The two
 * record tests take a full record and a damaged one; the event cases share one parameterised test.
 */
#include <gtest/gtest.h>

#include "core/notify/notice.hpp"

namespace orvella {
namespace {

constexpr std::int64_t MAY_FIRST_2024 = 1714586820;  // 2024-05-01T18:07:00Z

TEST(Notice, FromASavedRecordCarriesWhatTheLibraryHolds)
{
    // The size is 1.5 x 1024^3 bytes and so reads as 1.5 GB. The duration is 3600 + 120 + 0.5
    // seconds, which reads as 1h 02m with the half second dropped.
    const Json record = {{"id", "r1"},
                         {"username", "alice"},
                         {"title", "Tom & <b>Jerry</b>"},
                         {"file_path", "/v/a.mp4"},
                         {"file_size", 1610612736},
                         {"duration", 3720.5}};
    const Notice notice = notice_from_recording(record, MAY_FIRST_2024);

    EXPECT_EQ(notice.kind, NoticeKind::recording_saved);
    EXPECT_EQ(notice_summary(notice), "Recording saved");
    // Plain text: the title stays exactly as it came; whoever shows it escapes it.
    EXPECT_EQ(notice_body(notice), "@alice \u00b7 Tom & <b>Jerry</b>\n1h 02m \u00b7 1.5 GB");

    const Json document = notice_document(notice);
    // The whole object is compared, so a key added to the document or dropped from it fails here.
    // Duration and size stay raw numbers; their rounded forms appear in message alone.
    EXPECT_EQ(document, (Json{{"event", "recording_saved"},
                              {"username", "alice"},
                              {"title", "Tom & <b>Jerry</b>"},
                              {"duration", 3720.5},
                              {"size", 1610612736},
                              {"path", "/v/a.mp4"},
                              {"time", "2024-05-01T18:07:00Z"},
                              {"summary", "Recording saved"},
                              {"message", "@alice \u00b7 Tom & <b>Jerry</b>\n1h 02m \u00b7 1.5 GB"}}));
}

TEST(Notice, AHandEditedRecordGivesNullsAndDashesNotAFailure)
{
    // Three fields have the wrong type, and title and file_path are missing; both count as
    // unknown. The number 7 is not turned into a name: the text shows @? instead.
    const Json record = {{"username", 7}, {"file_size", "big"}, {"duration", nullptr}};
    const Notice notice = notice_from_recording(record, MAY_FIRST_2024);

    EXPECT_EQ(notice_body(notice), "@? \u00b7 Untitled\n\u2014 \u00b7 \u2014");
    const Json document = notice_document(notice);
    // Placeholders belong to the text. In the JSON an unknown value is null, so a program cannot
    // mistake ? or Untitled for real data.
    EXPECT_TRUE(document["username"].is_null());
    EXPECT_TRUE(document["title"].is_null());
    EXPECT_TRUE(document["duration"].is_null());
    EXPECT_TRUE(document["size"].is_null());
    EXPECT_TRUE(document["path"].is_null());
}

struct EventCase {
    const char* name;
    MonitorEvent event;
    const char* event_name;
    const char* summary;
    const char* body;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoticeFromEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(NoticeFromEvent, SaysWhatHappened)
{
    const EventCase& c = GetParam();
    const Notice notice = notice_from_event(c.event, MAY_FIRST_2024);
    EXPECT_EQ(notice_kind_name(notice.kind), c.event_name);
    EXPECT_EQ(notice_summary(notice), c.summary);
    EXPECT_EQ(notice_body(notice), c.body);
    const Json document = notice_document(notice);
    EXPECT_EQ(document["event"], c.event_name);
    EXPECT_EQ(document["username"], c.event.username);
    EXPECT_EQ(document["time"], "2024-05-01T18:07:00Z");
}

// Event fields left out keep their defaults, so a missing title reads as Untitled. The detail ends
// a sentence: a full stop is added unless it already has one, so "Disk full." does not end in two.
INSTANTIATE_TEST_SUITE_P(
    Notice, NoticeFromEvent,
    ::testing::Values(
        EventCase{"live",
                  {.kind = MonitorEventKind::recording_started, .username = "bob", .title = "Q&A"},
                  "live_started",
                  "@bob is live",
                  "Recording started: Q&A"},
        EventCase{"live without a title",
                  {.kind = MonitorEventKind::recording_started, .username = "bob"},
                  "live_started",
                  "@bob is live",
                  "Recording started: Untitled"},
        EventCase{"failed",
                  {.kind = MonitorEventKind::recording_failed, .username = "bob", .detail = "nothing was captured"},
                  "recording_failed",
                  "Recording failed",
                  "The recording of @bob was not saved: nothing was captured."},
        EventCase{"failed with a full stop",
                  {.kind = MonitorEventKind::recording_failed, .username = "bob", .detail = "Disk full."},
                  "recording_failed",
                  "Recording failed",
                  "The recording of @bob was not saved: Disk full."},
        EventCase{"blocked",
                  {.kind = MonitorEventKind::checks_blocked, .username = "bob", .blocked_checks = 5},
                  "checks_blocked",
                  "Live checks blocked",
                  "TikTok refused the last 5 live checks of @bob, so a live stream may go unrecorded."},
        EventCase{"low disk space",
                  {.kind = MonitorEventKind::low_disk_space,
                   .username = "bob",
                   .detail = "1.0 GB free in /v, less than the 2.0 GB kept free (Settings, Keeping footage)"},
                  "low_disk_space",
                  "Not recording: low disk space",
                  "@bob is live but is not being recorded: 1.0 GB free in /v, less than the 2.0 GB kept free "
                  "(Settings, Keeping footage)."}));

}  // namespace
}  // namespace orvella
