/*
 * Checks the path of a notice from the monitor, or from a direct submit, through the switches in
 * the settings to the sinks and the posted address. Delivery runs on the notifier's own thread, so
 * a test submits first, calls wait_idle, and then looks at what arrived. The fixture records both
 * ends in one Delivered object guarded by a mutex; tests that need a failing or real post build a
 * second Notifier on the same settings. The last test reads the notification settings directly
 * from a store.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/notify/notifier.hpp"
#include "core/notify/notify_settings.hpp"
#include "monitor_fixture.hpp"
#include "support/local_server.hpp"

namespace orvella::test {
namespace {

using namespace std::chrono_literals;

// What reached the desktop sink and the address, from the notifier's thread.
struct Delivered {
    // Guards both vectors, which the notifier's thread fills while the test's thread reads them.
    // The two methods return copies, so the lock is not needed while a test compares.
    std::mutex mutex;
    std::vector<Notice> shown;
    std::vector<std::pair<std::string, Json>> posted;

    std::vector<NoticeKind> shown_kinds()
    {
        const std::lock_guard guard(mutex);
        std::vector<NoticeKind> kinds;
        for (const auto& notice : shown) {
            kinds.push_back(notice.kind);
        }
        return kinds;
    }
    std::vector<std::pair<std::string, Json>> posts()
    {
        const std::lock_guard guard(mutex);
        return posted;
    }
};

class NotifierTest : public MonitorFixture {
protected:
    NotifierTest()
    {
        // The sink stands in for the desktop and is added before a test submits or watches
        // anything, so it sees the notices from the first one on.
        notifier.add_sink([this](const Notice& notice) {
            const std::lock_guard guard(delivered.mutex);
            delivered.shown.push_back(notice);
        });
    }

    Notifier::Options recording_post()
    {
        // Stands in for the network: it notes the address and the document and reports success.
        // The address arrives as a view and is copied into a string to be kept.
        return {.post = [this](std::string_view url, const Json& document) -> Status {
                    const std::lock_guard guard(delivered.mutex);
                    delivered.posted.emplace_back(std::string(url), document);
                    return Ok{};
                },
                .now = [] { return std::int64_t{1714586820}; }};
    }

    static Notice notice_of(NoticeKind kind)
    {
        Notice notice;
        notice.kind = kind;
        notice.username = "alice";
        return notice;
    }

    // Must stay declared before notifier. Members are built in order and destroyed in reverse, so
    // the sink and the post, which reach delivered through this, find it alive for as long as the
    // notifier exists.
    Delivered delivered;
    Notifier notifier{settings, recording_post()};
};

TEST_F(NotifierTest, TellsWhatTheMonitorReportsToTheSinkAndTheAddress)
{
    ASSERT_TRUE(save_notify_settings(*settings, {.url = "https://ntfy.example/topic"}).ok());
    notifier.watch(monitor());
    const std::string a = add_creator("alice", true);
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);
    recorder->end_stream();
    // The recording has to be finished before wait_idle is called. An idle notifier may otherwise
    // just mean that the monitor has not reported the saved recording yet.
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));
    ASSERT_TRUE(notifier.wait_idle(10s));

    EXPECT_EQ(delivered.shown_kinds(),
              (std::vector<NoticeKind>{NoticeKind::live_started, NoticeKind::recording_saved}));
    const auto posts = delivered.posts();
    ASSERT_EQ(posts.size(), 2U);
    EXPECT_EQ(posts[0].first, "https://ntfy.example/topic");
    EXPECT_EQ(posts[0].second["event"], "live_started");
    const Json& saved = posts[1].second;
    EXPECT_EQ(saved["event"], "recording_saved");
    EXPECT_EQ(saved["username"], "alice");
    EXPECT_EQ(saved["title"], "A title");
    EXPECT_EQ(saved["duration"], 7);
    EXPECT_EQ(saved["path"], recorder->output_path().string());
    // Size and path are compared with the library record and the recorder, so the notice has to
    // carry the values of the file that was really written.
    EXPECT_EQ(saved["size"], library().at(0)["file_size"]);
    EXPECT_EQ(saved["time"], "2024-05-01T18:07:00Z");
}

TEST_F(NotifierTest, KindsSwitchedOffAreNotToldAnywhere)
{
    ASSERT_TRUE(save_notify_settings(*settings, {.live_started = false,
                                                 .recording_saved = true,
                                                 .recording_failed = false,
                                                 .checks_blocked = true,
                                                 .url = "https://ntfy.example/topic"})
                    .ok());
    // Five kinds are submitted with two switched off, which leaves three for the sink and three
    // for the address. The test kind gets through although the settings give no switch for it.
    for (const auto kind : {NoticeKind::live_started, NoticeKind::recording_saved, NoticeKind::recording_failed,
                            NoticeKind::checks_blocked, NoticeKind::test}) {
        notifier.submit(notice_of(kind));
    }
    ASSERT_TRUE(notifier.wait_idle(10s));

    const std::vector<NoticeKind> told{NoticeKind::recording_saved, NoticeKind::checks_blocked, NoticeKind::test};
    EXPECT_EQ(delivered.shown_kinds(), told);
    EXPECT_EQ(delivered.posts().size(), told.size());
}

// A live refused for space goes to the sink and the address, once until
// there is room again, and follows the switch of failed recordings.
TEST_F(NotifierTest, ALiveRefusedForSpaceIsToldOnceAndFollowsTheFailureSwitch)
{
    ASSERT_TRUE(save_notify_settings(*settings, {.url = "https://ntfy.example/topic"}).ok());
    notifier.watch(monitor());
    const std::string a = add_creator("alice", true);
    site.set("alice", live("alice"));
    ASSERT_TRUE(settings->set_min_free_space_mb(1024LL * 1024 * 1024).ok());  // more than any disk here has
    // The live is refused on three polls in a row, yet one notice is expected: later refusals of
    // the same live stay quiet until there is room again.
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(monitor().poll_once().ok());
    }
    ASSERT_TRUE(notifier.wait_idle(10s));

    EXPECT_EQ(delivered.shown_kinds(), std::vector<NoticeKind>{NoticeKind::low_disk_space});
    const auto posts = delivered.posts();
    ASSERT_EQ(posts.size(), 1U);
    const Json& sent = posts[0].second;
    EXPECT_EQ(sent["event"], "low_disk_space");
    EXPECT_EQ(sent["username"], "alice");
    EXPECT_EQ(sent["summary"], "Not recording: low disk space");
    const std::string message = text_field(sent, "message");
    EXPECT_TRUE(message.starts_with("@alice is live but is not being recorded: ")) << message;
    EXPECT_NE(message.find(" free in " + recordings_folder.string()), std::string::npos) << message;

    // Room again, then too little again: a new refusal, but switched off.
    ASSERT_TRUE(settings->set_min_free_space_mb(0).ok());
    // This poll, with room and without the live, ends the first refusal. Without it the next one
    // would count as a repeat and stay quiet whatever the switch says.
    site.set("alice", SiteAnswer{});
    ASSERT_TRUE(monitor().poll_once().ok());
    // The switch is saved before the space runs out again, so it is already off when the second
    // refusal is reported.
    ASSERT_TRUE(save_notify_settings(*settings, {.recording_failed = false, .url = "https://ntfy.example/topic"}).ok());
    ASSERT_TRUE(settings->set_min_free_space_mb(1024LL * 1024 * 1024).ok());
    site.set("alice", live("alice"));
    ASSERT_TRUE(monitor().poll_once().ok());
    ASSERT_TRUE(notifier.wait_idle(10s));
    EXPECT_EQ(delivered.shown_kinds().size(), 1U);
    EXPECT_EQ(delivered.posts().size(), 1U);
    // Shows that the second refusal did happen. The unchanged counts above therefore come from the
    // switch and not from a poll that refused nothing.
    EXPECT_EQ(statuses.for_creator(a).back(), std::string(STATUS_NO_ROOM));
}

TEST_F(NotifierTest, WithoutAnAddressNothingIsPosted)
{
    notifier.submit(notice_of(NoticeKind::recording_saved));
    ASSERT_TRUE(notifier.wait_idle(10s));
    // The sink's single notice proves that the submit was handled, which gives the empty list of
    // posts its meaning.
    EXPECT_EQ(delivered.shown_kinds().size(), 1U);
    EXPECT_TRUE(delivered.posts().empty());
}

TEST_F(NotifierTest, AnAddressThatFailsIsLoggedOncePerKindWithoutItsToken)
{
    // Both the path and the query carry a secret, because either could end up in a log line that
    // quotes the address.
    const std::string url = unreachable_url() + "/hooks/SECRET-TOKEN-123?key=KEY-456";
    ASSERT_TRUE(save_notify_settings(*settings, {.url = url}).ok());
    Notifier real(settings);  // the real post, against an address that refuses
    // Two kinds are sent three times each, so six posts fail, but two warnings are expected: a
    // kind that keeps failing is logged at its first failure.
    for (int round = 0; round < 3; ++round) {
        real.submit(notice_of(NoticeKind::recording_saved));
        real.submit(notice_of(NoticeKind::live_started));
    }
    ASSERT_TRUE(real.wait_idle(30s));

    const auto warnings = logs.messages("WARNING");
    int failures = 0;
    for (const auto& line : warnings) {
        EXPECT_EQ(line.find("SECRET-TOKEN-123"), std::string::npos) << line;
        EXPECT_EQ(line.find("KEY-456"), std::string::npos) << line;
        failures += line.find("Could not send the") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(failures, 2) << "one line for each kind";
    for (const auto& line : logs.messages("INFO")) {
        EXPECT_EQ(line.find("SECRET-TOKEN-123"), std::string::npos) << line;
    }
}

TEST_F(NotifierTest, AFailingKindIsLoggedAgainOnlyAfterItGotThrough)
{
    // The first failure is logged, the second is quiet, the success logs one INFO line, and the
    // fourth answer is a new failure that is logged again. That makes two warnings and one INFO
    // line.
    std::vector<bool> answers{false, false, true, false};
    std::size_t next = 0;
    Notifier flaky(settings, {.post = [&](std::string_view, const Json&) -> Status {
                       return answers.at(next++) ? Status(Ok{}) : Status(Error{"refused"});
                   }});
    // The address is saved after the notifier was built, so the notifier has to take it from the
    // settings later than in its constructor.
    ASSERT_TRUE(save_notify_settings(*settings, {.url = "https://ntfy.example/t"}).ok());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        flaky.submit(notice_of(NoticeKind::recording_saved));
    }
    ASSERT_TRUE(flaky.wait_idle(10s));
    EXPECT_EQ(count_lines(logs, "Could not send the recording_saved notification", "WARNING"), 2);
    // The line may name the host, but the path after it is replaced by ***.
    EXPECT_EQ(count_lines(logs, "reach https://ntfy.example/*** again", "INFO"), 1);
}

TEST_F(NotifierTest, AThrowingSinkKeepsTheOthersAndThePost)
{
    ASSERT_TRUE(save_notify_settings(*settings, {.url = "https://ntfy.example/t"}).ok());
    std::vector<Notice> later;
    std::mutex mutex;
    Notifier notifier_with_bad_sink(settings, recording_post());
    // The throwing sink is added first, so that the second sink and the post both come after the
    // exception. It must be caught for each sink, not around the whole delivery.
    notifier_with_bad_sink.add_sink([](const Notice&) { throw std::runtime_error("sink failure"); });
    notifier_with_bad_sink.add_sink([&](const Notice& notice) {
        const std::lock_guard guard(mutex);
        later.push_back(notice);
    });
    notifier_with_bad_sink.submit(notice_of(NoticeKind::recording_failed));
    ASSERT_TRUE(notifier_with_bad_sink.wait_idle(10s));
    EXPECT_EQ(later.size(), 1U);
    EXPECT_EQ(delivered.posts().size(), 1U);
}

TEST(NotifySettings, DefaultsAreOnWithoutAnAddressAndSurviveAHandEdit)
{
    TempHome home;
    SettingsStore store(home.data_dir() / "settings.json");
    EXPECT_EQ(read_notify_settings(store), NotifySettings{});
    EXPECT_TRUE(keep_running_in_tray(store));

    // The file changes under a store that is already open, and the next read has to see it. By
    // value, 0 is off, the text "yes" is on, and the number 42 becomes the text "42".
    write_file(home.data_dir() / "settings.json",
               R"({"notify_live_started": 0, "notify_checks_blocked": "yes", "notification_url": 42,)"
               R"( "keep_running_in_tray": null})");
    const NotifySettings read = read_notify_settings(store);
    EXPECT_FALSE(read.live_started);
    EXPECT_TRUE(read.recording_saved) << "a missing switch is on";
    EXPECT_TRUE(read.checks_blocked);
    EXPECT_EQ(read.url, "42");
    // A key that is present but null reads as off, while a missing key gives the default, which is
    // on.
    EXPECT_FALSE(keep_running_in_tray(store));

    ASSERT_TRUE(set_keep_running_in_tray(store, true).ok());
    EXPECT_TRUE(keep_running_in_tray(store));
    EXPECT_FALSE(read_notify_settings(store).live_started) << "the other keys are kept";
}

}  // namespace
}  // namespace orvella::test
