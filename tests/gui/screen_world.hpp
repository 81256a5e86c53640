#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "core/monitor/monitor.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "support/temp_home.hpp"

namespace orvella::gui::ui_test {

// What the monitor's live checks see: per username live with a stream URL,
// offline, or refused by the site's firewall.
class ScriptedSite final {
public:
    void set_live(const std::string& username, const std::string& stream_url);
    void set_offline(const std::string& username);
    void set_blocked(const std::string& username);
    [[nodiscard]] LiveCheckFactory factory();

private:
    struct Answer {
        bool blocked = false;
        std::optional<std::string> stream_url;
    };
    [[nodiscard]] Answer answer(const std::string& username) const;

    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
};

// Recorders that capture until they are stopped or the stream "ends"
// (`end_stream`), then leave a small MP4 stand-in and give a result.
class HeldRecorders final {
public:
    [[nodiscard]] RecorderFactory factory();
    // Ends the stream of every running recorder of `stream_url`.
    void end_stream(const std::string& stream_url);

    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::string> ended_streams;
    };

private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Real stores and a real monitor in a temporary home, with scripted live
// checks and held recorders, and a window for the screen under test.
class ScreenWorld {
public:
    ScreenWorld();
    ~ScreenWorld();
    ScreenWorld(const ScreenWorld&) = delete;
    ScreenWorld& operator=(const ScreenWorld&) = delete;

    Json add_creator(const std::string& username, bool monitoring = false);
    // A finished recording record as the monitor writes one; `fields`
    // replaces or removes (null) keys of the default.
    Json add_recording(const std::string& username, std::int64_t started_at, const Json& fields = Json::object());
    // Makes the creator live and runs one pass: its recording job runs until
    // the stream ends or it is stopped.
    bool start_recording(const Json& creator);
    [[nodiscard]] std::string stream_url_of(const std::string& username) const;
    [[nodiscard]] std::filesystem::path recordings_dir() const { return home.path() / "Recordings"; }

    test::TempHome home;
    std::shared_ptr<CreatorStore> creators;
    std::shared_ptr<RecordingStore> recordings;
    std::shared_ptr<SettingsStore> settings;
    ScriptedSite site;
    HeldRecorders recorders;
    std::unique_ptr<MonitorService> monitor;
    QWidget window;
};

}  // namespace orvella::gui::ui_test
