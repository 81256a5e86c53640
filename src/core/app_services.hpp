#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/result.hpp"
#include "core/monitor/monitor.hpp"
#include "core/monitor/monitor_ports.hpp"
#include "core/notify/notifier.hpp"

namespace orvella {

class CreatorStore;
class CredentialStore;
class RecordingStore;
class SettingsStore;

// What a test, a benchmark or a tool replaces; every member left empty is
// the application's own.
struct AppServicesOptions {
    // The data folder; default: the platform's (config::get_app_data_dir).
    std::optional<std::filesystem::path> data_dir;
    // Default: the platform's credential store under the application's name.
    std::shared_ptr<CredentialStore> credentials;
    // Default: the TikTok probe, through the proxy of the settings built here.
    LiveCheckFactory make_live_check;
    // Default: FFMPEGRecorder.
    RecorderFactory make_recorder;
    // How long the monitor really waits for an interval of N seconds; default N seconds.
    std::function<std::chrono::milliseconds(int interval_seconds)> wait_length;
    // How the notifier posts to the notification address; default webhook::post.
    Notifier::Post notification_post;
};

// The services of one executable, built once and passed to whatever uses
// them; they live as long as the process. The monitor's loop is not started.
struct AppServices {
    std::filesystem::path data_dir;
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<CreatorStore> creators;
    std::shared_ptr<RecordingStore> recordings;
    LiveCheckFactory make_live_check;
    RecorderFactory make_recorder;
    std::shared_ptr<MonitorService> monitor;
    // Watches the monitor; desktop notifications are added as its sinks.
    std::shared_ptr<Notifier> notifier;
};

// Makes the data folder, then builds the stores over its files
// (settings.json, creators.json, recordings.json), the live-check and
// recorder factories, the monitor on top of them and the notifier that
// watches it. Fails with the OS error
// when the data folder cannot be made. Of the files only settings.json is
// read here, for the monitor's live-check interval.
Result<AppServices> build_app_services(AppServicesOptions options = {});

}  // namespace orvella
