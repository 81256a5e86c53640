/*
 * Runs the monitor on real stores in a temporary home, but with a fake site and fake recorders, so
 * tests decide each answer and when each stream ends. The monitor is created on first use and
 * keeps the status log informed from then on. The destructor ends whatever still runs before the
 * fakes go away.
 */
#include "monitor_fixture.hpp"

namespace orvella::test {

MonitorFixture::MonitorFixture()
    : creators(std::make_shared<CreatorStore>(home.data_dir() / "creators.json")),
      recordings(std::make_shared<RecordingStore>(home.data_dir() / "recordings.json")),
      settings(std::make_shared<SettingsStore>(home.data_dir() / "settings.json",
                                               std::make_shared<MemoryCredentialStore>())),
      recordings_folder(home.path() / "Recordings")
{
}

MonitorFixture::~MonitorFixture()
{
    if (!monitor_) {
        return;
    }
    // The threads use the fakes of this fixture: let every one of them end.
    monitor_->stop();
    monitor_->stop_all_recordings();
    // Fake streams do not run out by themselves, so each is ended here to let its job finish.
    for (const auto& recorder : recorders.made()) {
        recorder->end_stream();
    }
    EXPECT_TRUE(monitor_->wait_until_recordings_done(10));
    EXPECT_TRUE(eventually([this] { return !monitor_->is_running(); }));
}

MonitorService& MonitorFixture::monitor(MonitorOptions options)
{
    // Options count only on the first call; later calls return the existing monitor and ignore
    // them.
    if (!monitor_) {
        if (!options.make_live_check) {
            options.make_live_check = site.factory();
        }
        if (!options.make_recorder) {
            options.make_recorder = recorders.factory();
        }
        if (!options.wait_length) {
            // Five milliseconds for each second asked for: a wait of 60 seconds takes 300 ms.
            options.wait_length = [](int seconds) { return std::chrono::milliseconds(5 * seconds); };
        }
        monitor_ = std::make_unique<MonitorService>(creators, recordings, settings, std::nullopt, recordings_folder,
                                                    std::move(options));
        statuses.attach(*monitor_);
    }
    return *monitor_;
}

std::string MonitorFixture::add_creator(const std::string& username, bool monitoring)
{
    auto added = creators->add("tiktok", username);
    EXPECT_TRUE(added.ok());
    const std::string id = text_field(added.value(), "id");
    if (monitoring) {
        // Writes the flag straight to the store, so no status is published.
        EXPECT_TRUE(creators->set_monitoring(id, true).ok());
    }
    return id;
}

bool MonitorFixture::monitoring_flag(const std::string& creator_id) const
{
    auto creator = creators->get(creator_id);
    return creator.ok() && creator.value() && bool_field(*creator.value(), "monitoring");
}

std::vector<Json> MonitorFixture::library() const
{
    // A failed read is reported as a test failure and then treated as an empty library.
    auto listed = recordings->list();
    EXPECT_TRUE(listed.ok());
    return listed.ok() ? listed.value() : std::vector<Json>{};
}

SiteAnswer MonitorFixture::live(const std::string& username, std::optional<std::string> title)
{
    return SiteAnswer{.live = true, .stream_url = stream_url(username), .title = std::move(title)};
}

std::string MonitorFixture::stream_url(const std::string& username)
{
    return "http://streams.test/" + username + ".flv";
}

std::shared_ptr<FakeRecorder> MonitorFixture::start_recording_of(const std::string& creator_id,
                                                                 const std::string& username)
{
    // The answer must be in place before the pass, or the creator would not be found live.
    site.set(username, live(username));
    EXPECT_TRUE(monitor().poll_once().ok());
    EXPECT_TRUE(monitor().is_recording(creator_id));
    auto recorder = recorders.wait_for(stream_url(username));
    EXPECT_TRUE(recorder);
    if (recorder) {
        // Returns only once the recorder is running, so the caller can end its stream at once.
        EXPECT_TRUE(eventually([&] { return recorder->running(); }));
    }
    return recorder;
}

}  // namespace orvella::test
