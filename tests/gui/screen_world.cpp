/*
 * Feeds a real monitor with scripted input, so that screen tests can drive recordings without a
 * real site. A live check looks its username up in the site's table. A recorder blocks its thread
 * until it is stopped or its stream is ended, then writes a few bytes and reports them.
 * ScreenWorld passes both factories to the monitor, so a test changes the script first and then
 * lets a pass pick it up. Script and recorder state each have their own mutex.
 */
#include "screen_world.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <utility>

#include "gui_support.hpp"

namespace orvella::gui::ui_test {
namespace {

class ScriptedCheck final : public LiveCheck {
public:
    explicit ScriptedCheck(std::function<std::pair<bool, std::optional<std::string>>(const std::string&)> ask)
        : ask_(std::move(ask))
    {
    }
    LiveCheckResult check(const std::string& username, const SiteRequestGate& gate) override
    {
        LiveCheckResult result;
        // An empty gate counts as permission. A refusing gate ends the check before the script is
        // consulted, leaving blocked and live at their defaults.
        if (gate && !gate()) {
            result.cancelled = true;
            return result;
        }
        auto [blocked, url] = ask_(username);
        result.blocked = blocked;
        result.live = url.has_value();
        result.stream_url = std::move(url);
        result.title = "Evening stream &amp; chat";
        return result;
    }

private:
    std::function<std::pair<bool, std::optional<std::string>>(const std::string&)> ask_;
};

class HeldRecorder final : public StreamRecorder {
public:
    HeldRecorder(std::shared_ptr<HeldRecorders::Shared> shared, std::string url, std::filesystem::path output)
        : shared_(std::move(shared)), url_(std::move(url)), output_(std::move(output))
    {
    }

    std::optional<RecorderResult> run() override
    {
        const auto started = std::time(nullptr);
        {
            // The predicate is tested before the first sleep, so a stop() that came before run(),
            // or a URL already ended, returns at once. A timeout takes the same path as a normal
            // end.
            std::unique_lock lock(shared_->mutex);
            // Bounded, so that a test that forgets a recording cannot hang.
            shared_->changed.wait_for(lock, std::chrono::seconds(60),
                                      [this] { return stopped_ || shared_->ended_streams.contains(url_); });
        }
        // The temporary stream closes at the end of this statement, so the size read below covers
        // the whole text.
        std::ofstream(output_, std::ios::binary) << "not really an mp4, but a file of some bytes";
        RecorderResult result;
        result.file_path = output_.string();
        result.file_size = static_cast<std::int64_t>(std::filesystem::file_size(output_));
        result.started_at = started;
        result.ended_at = std::time(nullptr);
        result.duration = result.ended_at - result.started_at;
        return result;
    }

    void stop() override
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the predicate
        // test and the sleep in run(). Recorders of one factory share the condition variable, so
        // notify_one could wake the wrong one.
        const std::lock_guard lock(shared_->mutex);
        stopped_ = true;
        shared_->changed.notify_all();
    }

private:
    std::shared_ptr<HeldRecorders::Shared> shared_;
    std::string url_;
    std::filesystem::path output_;
    bool stopped_ = false;  // guarded by shared_->mutex
};

}  // namespace

void ScriptedSite::set_live(const std::string& username, const std::string& stream_url)
{
    const std::lock_guard lock(mutex_);
    answers_[username] = Answer{false, stream_url};
}

void ScriptedSite::set_offline(const std::string& username)
{
    const std::lock_guard lock(mutex_);
    answers_[username] = Answer{};
}

void ScriptedSite::set_blocked(const std::string& username)
{
    const std::lock_guard lock(mutex_);
    answers_[username] = Answer{true, std::nullopt};
}

// Returns a copy, so the caller holds nothing of the map once the lock is gone. A username without
// a script counts as offline.
ScriptedSite::Answer ScriptedSite::answer(const std::string& username) const
{
    const std::lock_guard lock(mutex_);
    const auto found = answers_.find(username);
    return found == answers_.end() ? Answer{} : found->second;
}

LiveCheckFactory ScriptedSite::factory()
{
    // The lambdas keep a plain pointer to this site, which must therefore outlive the checks;
    // ScreenWorld declares it before the monitor, so it is destroyed later. The lookup happens at
    // check time, so script changes reach existing checks too.
    return [this] {
        return std::make_unique<ScriptedCheck>([this](const std::string& username) {
            const Answer found = answer(username);
            return std::make_pair(found.blocked, found.stream_url);
        });
    };
}

RecorderFactory HeldRecorders::factory()
{
    return [shared = shared_](const std::string& stream_url, const std::filesystem::path& output_path) {
        return std::make_shared<HeldRecorder>(shared, stream_url, output_path);
    };
}

void HeldRecorders::end_stream(const std::string& stream_url)
{
    const std::lock_guard lock(shared_->mutex);
    // The URL stays in the set, so a recorder started later for the same URL finishes at once.
    shared_->ended_streams.insert(stream_url);
    shared_->changed.notify_all();
}

ScreenWorld::ScreenWorld()
    : creators(std::make_shared<CreatorStore>(home.data_dir() / "creators.json")),
      recordings(std::make_shared<RecordingStore>(home.data_dir() / "recordings.json")),
      settings(
          std::make_shared<SettingsStore>(home.data_dir() / "settings.json", std::make_shared<MemoryCredentialStore>()))
{
    MonitorOptions options;
    options.make_live_check = site.factory();
    options.make_recorder = recorders.factory();
    monitor = std::make_unique<MonitorService>(creators, recordings, settings, 5, recordings_dir(), std::move(options));
    window.resize(1100, 720);
}

ScreenWorld::~ScreenWorld()
{
    // Let every job end before the home goes away; a posted update of a
    // finished job then finds its screen gone and does nothing.
    (void)monitor->stop_all_recordings();
    (void)monitor->wait_until_recordings_done(10.0);
    pump(20);
}

Json ScreenWorld::add_creator(const std::string& username, bool monitoring)
{
    Json creator = creators->add("tiktok", username).value();
    if (monitoring) {
        (void)creators->set_monitoring(text_field(creator, "id"), true).value();
        creator["monitoring"] = true;
    }
    return creator;
}

Json ScreenWorld::add_recording(const std::string& username, std::int64_t started_at, const Json& fields)
{
    Json record = {
        {"creator_id", "c-" + username},
        {"platform", "tiktok"},
        {"username", username},
        {"title", "Stream of " + username},
        {"file_path", (recordings_dir() / ("tiktok_" + username + "_" + std::to_string(started_at) + ".mp4")).string()},
        {"file_size", 1048576},
        {"duration", 61},
        {"started_at", started_at},
        {"ended_at", started_at + 61},
        {"status", "completed"},
    };
    // For example, duration set to null and status set to failed drops the first key and
    // overwrites the second. The times are not recomputed: a new started_at here leaves ended_at
    // as it was.
    for (const auto& [key, value] : fields.items()) {
        if (value.is_null()) {
            record.erase(key);
        } else {
            record[key] = value;
        }
    }
    return recordings->add(std::move(record)).value();
}

std::string ScreenWorld::stream_url_of(const std::string& username) const
{
    return "http://127.0.0.1:9/" + username + ".flv";
}

bool ScreenWorld::start_recording(const Json& creator)
{
    const std::string id = text_field(creator, "id");
    const std::string username = text_field(creator, "username");
    // Asks the store, since the passed creator may be older than the last change to its monitoring
    // flag.
    if (!bool_field(creators->get(id).value().value_or(Json::object()), "monitoring")) {
        (void)monitor->start_creator(id);
    }
    site.set_live(username, stream_url_of(username));
    (void)monitor->poll_once();
    // A live creator is not checked again while it records, so going offline
    // now only keeps later passes from starting another job.
    site.set_offline(username);
    return monitor->is_recording(id);
}

}  // namespace orvella::gui::ui_test
