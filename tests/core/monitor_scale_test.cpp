/*
 * Runs the monitor with its real live check against a local site of 300 creators, to show that two
 * demands hold together: a creator who goes live is recorded within about one interval, and the
 * site gets no more requests a second than the ceiling allows. The test writes the creator list,
 * starts the loop, switches one creator to live between two of its checks and times the recorder's
 * start. It then shuts everything down and judges the site's own request counts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/monitor/monitor.hpp"
#include "core/monitor/monitor_ports.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/credentials.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "monitor_test_support.hpp"
#include "support/fake_video_site.hpp"
#include "support/log_capture.hpp"
#include "support/log_text.hpp"
#include "support/temp_home.hpp"

namespace orvella::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With 0.3 s for each answer, 300 checks made one after another would take 90 s, so the interval
// can be kept only if checks overlap.
constexpr int CREATORS = 300;
constexpr int INTERVAL_SECONDS = 15;
// 300 creators in 15 s need 20 checks a second, with room to spare.
constexpr int CEILING = 25;

// The real probe against the local site, which answers every request after
// 0.3 s; only the recorder is a stand-in.
TEST(MonitorAtScale, ALiveCreatorAmongThreeHundredIsFoundWithinTheIntervalAndTheCeilingHolds)
{
    TempHome home;
    FakeVideoSite site;
    const FakeSiteAddresses addresses{site};
    LogCapture logs;
    site.set_latency(300ms);

    Json list = Json::array();
    for (int i = 0; i < CREATORS; ++i) {
        const std::string name = "user" + std::to_string(i);
        list.push_back(Json{{"id", "id-" + name}, {"platform", "tiktok"}, {"username", name}, {"monitoring", true}});
        site.set_offline(name);
    }
    // Written as one file before the store is opened, which spares 300 separate saves through the
    // store.
    write_file(home.data_dir() / "creators.json", list.dump(2));
    auto creators = std::make_shared<CreatorStore>(home.data_dir() / "creators.json");
    auto recordings = std::make_shared<RecordingStore>(home.data_dir() / "recordings.json");
    auto settings =
        std::make_shared<SettingsStore>(home.data_dir() / "settings.json", std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(settings->set_poll_interval_seconds(Json(INTERVAL_SECONDS)).ok());
    ASSERT_TRUE(settings->set_max_requests_per_second(Json(CEILING)).ok());
    FakeRecorders recorders;
    MonitorService monitor(creators, recordings, settings, std::nullopt, home.path() / "Recordings",
                           {.make_live_check = tiktok_live_check_factory({}), .make_recorder = recorders.factory()});

    monitor.start();
    // The target, in the middle of the list, goes live a few seconds after its check.
    const std::string target = "user150";
    const std::string page = "/@" + target + "/live";
    // The request shows that the target's first check has begun. Three seconds later its 0.3 s
    // answer is long in, so the stream can be found only by the next check.
    ASSERT_TRUE(eventually([&] { return site.request_count(page) >= 1; }, 60s));
    std::this_thread::sleep_for(3s);
    const std::string stream = "http://127.0.0.1:9/" + target + ".flv";
    site.set_live(target, stream, "Live now");
    const auto went_live = Clock::now();

    // Waits up to 35 s although 20 s is the limit asserted below, so a slow find fails with its
    // measured time and not with a missing recorder.
    const auto recorder = recorders.wait_for(stream, std::chrono::seconds(INTERVAL_SECONDS + 20));
    const auto found = Clock::now();
    ASSERT_TRUE(recorder) << log_text(logs);
    EXPECT_LE(found - went_live, std::chrono::seconds(INTERVAL_SECONDS + 5));
    EXPECT_TRUE(monitor.is_recording("id-" + target));

    // The loop is stopped first, so that no check can start another job while the running one is
    // being ended.
    monitor.stop();
    monitor.stop_all_recordings();
    recorder->end_stream();
    EXPECT_TRUE(monitor.wait_until_recordings_done(30));
    EXPECT_TRUE(eventually([&] { return !monitor.is_running(); }, 30s));

    // Read after the loop has ended, so the counts cover the whole run, with its start, where 300
    // creators are due together.
    const auto by_second = site.site_requests_by_second();
    int total = 0;
    for (const int count : by_second) {
        total += count;
    }
    EXPECT_GE(total, CREATORS) << "every creator was checked";
    EXPECT_LE(site.peak_site_requests_per_second(), CEILING);
}

}  // namespace
}  // namespace orvella::test
