// Lives that do not go smoothly, recorded by the monitor with its real parts
// (the probe against the fake site, ffmpeg against a broadcast that goes on
// whether or not anyone watches): drops, a stall, a disk that fills.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/app_services.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/credentials.hpp"
#include "core/services/live_parts.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "monitor_test_support.hpp"
#include "support/broadcast.hpp"
#include "support/fake_video_site.hpp"
#include "support/log_text.hpp"
#include "support/media.hpp"
#include "support/scratch_mount.hpp"
#include "support/temp_home.hpp"

namespace orvella::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class KeepEndToEnd : public ::testing::Test {
protected:
    KeepEndToEnd()
    {
        AppServicesOptions options;
        options.data_dir = home.data_dir();
        options.credentials = std::make_shared<MemoryCredentialStore>();
        // The regular checks come every 10 minutes, so only the checks after
        // a drop can start a next part; those waits are cut to a tenth.
        options.wait_length = [](int seconds) { return std::chrono::milliseconds(100 * seconds); };
        auto built = build_app_services(std::move(options));
        EXPECT_TRUE(built.ok());
        if (built) {
            services = std::move(built).value();
        }
        EXPECT_TRUE(services.settings->set_recordings_dir(folder).ok());
        EXPECT_TRUE(services.settings->set_poll_interval_seconds(600).ok());
        services.monitor->add_recording_listener([this](const Json& record) {
            const std::lock_guard lock(mutex);
            saved_parts.push_back(record);
        });
    }

    ~KeepEndToEnd() override
    {
        if (!services.monitor) {
            return;
        }
        services.monitor->stop();
        services.monitor->stop_all_recordings();
        EXPECT_TRUE(services.monitor->wait_until_recordings_done(30));
    }

    std::string add_monitored(const std::string& username)
    {
        auto added = services.creators->add("tiktok", username);
        EXPECT_TRUE(added.ok());
        const std::string id = text_field(added.value(), "id");
        EXPECT_TRUE(services.monitor->start_creator(id).ok());
        return id;
    }

    std::vector<Json> parts() const
    {
        const std::lock_guard lock(mutex);
        return saved_parts;
    }

    std::vector<Json> library() const { return services.recordings->list().value_or(std::vector<Json>{}); }

    // The size of the capture being written now, 0 when there is none.
    std::uintmax_t capture_bytes() const
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (entry.path().string().ends_with(".part.ts")) {
                return entry.file_size(ec);
            }
        }
        return 0;
    }

    // Waits until the broadcast has sent `seconds` of media.
    static bool broadcast_reaches(const Broadcast& broadcast, double seconds)
    {
        return eventually([&] { return broadcast.seconds_broadcast() >= seconds; }, 120s);
    }

    TempHome home;
    FakeVideoSite site;
    ScopedEnv web{"ORVELLA_WEB_BASE_URL", site.base_url()};
    ScopedEnv api{"ORVELLA_API_BASE_URL", site.api_base_url()};
    ScopedEnv ffmpeg{"FFMPEG_PATH", real_tool("ffmpeg").string()};
    ScopedEnv ffprobe{"FFPROBE_PATH", real_tool("ffprobe").string()};
    LogCapture logs;
    fs::path folder = home.path() / "Recordings";
    AppServices services;
    mutable std::mutex mutex;
    std::vector<Json> saved_parts;
};

// The case that lost three quarters of a live: two drops in a minute.
TEST_F(KeepEndToEnd, ALiveThatDropsTwiceIsKeptInLinkedPartsThenJoined)
{
    ASSERT_TRUE(services.settings->set_join_parts_automatically(true).ok());
    auto started = Broadcast::start({.duration = 60s});
    ASSERT_TRUE(started.ok()) << started.error().message;
    Broadcast& broadcast = *started.value();
    add_monitored("alice");
    site.set_live_while(
        "alice", [&broadcast] { return broadcast.on_air(); }, broadcast.url(), "Two drops");

    services.monitor->start();
    ASSERT_TRUE(broadcast.wait_for_clients(1, 30s)) << log_text(logs);
    for (const double at : {20.0, 40.0}) {
        ASSERT_TRUE(broadcast_reaches(broadcast, at));
        const int served = broadcast.clients_served();
        broadcast.drop_clients();
        ASSERT_TRUE(broadcast.wait_for_clients(served + 1, 15s)) << "no next part after the drop at " << at << " s\n"
                                                                 << log_text(logs);
    }
    ASSERT_TRUE(broadcast.wait_for_end(60s));
    const double broadcast_seconds = broadcast.seconds_broadcast();

    // Three parts of one live, then one file once the live is over.
    ASSERT_TRUE(eventually([&] { return library().size() == 1 && parts().size() == 3; }, 60s)) << log_text(logs);
    ASSERT_TRUE(eventually([&] { return wait_for_line(logs, "Joined the 3 parts of the live of alice", 1, 0s); }, 60s))
        << log_text(logs);
    auto saved = parts();
    std::sort(saved.begin(), saved.end(), [](const Json& a, const Json& b) { return part_number(a) < part_number(b); });
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(part_number(saved[i]), static_cast<std::int64_t>(i) + 1);
        EXPECT_EQ(live_key(saved[i]), live_key(saved[0]));
        EXPECT_FALSE(fs::exists(text_field(saved[i], "file_path"))) << "joined, then removed";
    }
    const Json joined = library().at(0);
    EXPECT_EQ(live_key(joined), live_key(saved[0]));
    const auto length = media_duration(text_field(joined, "file_path"));
    ASSERT_TRUE(length);
    EXPECT_TRUE(decodes_cleanly(text_field(joined, "file_path")));
    EXPECT_GE(*length, 0.9 * broadcast_seconds) << "kept " << *length << " s of " << broadcast_seconds << " s";
    std::int64_t sum = 0;
    for (const auto& part : saved) {
        sum += integer_field(part, "duration", 0);
    }
    EXPECT_NEAR(*length, static_cast<double>(sum), static_cast<double>(saved.size()) + 1.0)
        << "the joined file lasts what its parts did";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        EXPECT_FALSE(entry.path().string().ends_with(".part.ts")) << entry.path();
    }
}

// An edge that keeps the connection open and sends nothing: the capture is
// ended (by the watchdog, or by ffmpeg's own read time-out, whichever comes
// first) and treated as a drop.
TEST_F(KeepEndToEnd, AStalledStreamEndsThePartAndTheNextOneStarts)
{
    auto started = Broadcast::start({});
    ASSERT_TRUE(started.ok()) << started.error().message;
    Broadcast& broadcast = *started.value();
    const std::string a = add_monitored("alice");
    site.set_live_while(
        "alice", [&broadcast] { return broadcast.on_air(); }, broadcast.url(), "Quiet edge");

    services.monitor->start();
    ASSERT_TRUE(broadcast.wait_for_clients(1, 30s)) << log_text(logs);
    // Some seconds of footage in the file before the edge goes quiet.
    ASSERT_TRUE(eventually([&] { return capture_bytes() > 0; }, 60s)) << log_text(logs);
    ASSERT_TRUE(broadcast_reaches(broadcast, broadcast.seconds_broadcast() + 5));
    broadcast.stall_clients();

    ASSERT_TRUE(broadcast.wait_for_clients(2, 60s)) << log_text(logs);
    // The next part came from the checks after the stall, not from the
    // regular loop, whose wait (60 s here) has not ended.
    EXPECT_EQ(count_lines(logs, "Waking up..."), 0) << log_text(logs);
    EXPECT_EQ(count_lines(logs, "ended without a stop; checking again at once"), 1) << log_text(logs);
    EXPECT_EQ(count_lines(logs, "No data from the stream of alice for 20 s; ending this part", "WARNING") +
                  count_lines(logs, "Encoder exited with code"),
              1)
        << log_text(logs);
    ASSERT_TRUE(eventually([&] { return parts().size() == 1; }, 30s)) << log_text(logs);
    EXPECT_TRUE(services.monitor->is_recording(a));

    ASSERT_TRUE(broadcast_reaches(broadcast, broadcast.seconds_broadcast() + 4));
    EXPECT_TRUE(services.monitor->stop_recording(a));
    ASSERT_TRUE(services.monitor->wait_until_recordings_done(30));
    const auto saved = parts();
    ASSERT_EQ(saved.size(), 2U) << log_text(logs);
    EXPECT_EQ(live_key(saved[0]), live_key(saved[1]));
    EXPECT_GE(integer_field(saved[0], "duration", 0), 4);
}

// A small disk: with a floor above its free space nothing starts; with
// less than a capture's remux free, the capture ends and is saved whole.
TEST_F(KeepEndToEnd, AFullingDiskStartsNothingAndSavesTheRunningCapture)
{
    ScratchMount disk(home.path() / "small-disk", 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason();
    }
    ASSERT_TRUE(services.settings->set_recordings_dir(disk.path()).ok());
    ASSERT_TRUE(services.settings->set_min_free_space_mb(256).ok());
    auto started = Broadcast::start({.duration = 0s, .size = "640x360"});
    ASSERT_TRUE(started.ok()) << started.error().message;
    Broadcast& broadcast = *started.value();
    const std::string a = add_monitored("alice");
    site.set_live_while(
        "alice", [&broadcast] { return broadcast.on_air(); }, broadcast.url(), "Big");

    ASSERT_TRUE(services.monitor->poll_once().ok());
    EXPECT_FALSE(services.monitor->is_recording(a));
    const auto why = services.monitor->status_detail(a);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find(disk.path().string()), std::string::npos) << *why;
    EXPECT_EQ(broadcast.clients_served(), 0);

    // Below the floor of nothing, but with little more room than a remux needs.
    ASSERT_TRUE(services.settings->set_min_free_space_mb(0).ok());
    const auto room = fs::space(disk.path()).available;
    const std::uintmax_t keep = REMUX_SPACE_MARGIN + 2 * 1024 * 1024;
    ASSERT_GT(room, keep);
    write_file(disk.path() / "filler", std::string(room - keep, 'f'));
    ASSERT_TRUE(services.monitor->poll_once().ok());
    ASSERT_TRUE(services.monitor->is_recording(a));

    ASSERT_TRUE(eventually([&] { return parts().size() == 1; }, 120s)) << log_text(logs);
    ASSERT_TRUE(services.monitor->wait_until_recordings_done(30));
    const Json part = parts()[0];
    EXPECT_TRUE(decodes_cleanly(text_field(part, "file_path")));
    EXPECT_GE(integer_field(part, "duration", 0), 1);
    EXPECT_FALSE(logs.messages("WARNING").empty());
    EXPECT_GT(fs::space(disk.path()).available, 0U);
    EXPECT_FALSE(services.monitor->is_recording(a)) << "no next part on a full disk";
    EXPECT_EQ(broadcast.clients_served(), 1);
}

}  // namespace
}  // namespace orvella::test
