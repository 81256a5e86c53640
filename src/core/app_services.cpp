#include "core/app_services.hpp"

#include <string>
#include <utility>

#include "core/base/config.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/credentials.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"

namespace orvella {

Result<AppServices> build_app_services(AppServicesOptions options)
{
    AppServices services;
    if (options.data_dir) {
        if (auto made = config::ensure_dir(*options.data_dir); !made) {
            return made.error();
        }
        services.data_dir = std::move(*options.data_dir);
    } else {
        auto made = config::get_app_data_dir();
        if (!made) {
            return made.error();
        }
        services.data_dir = std::move(made).value();
    }

    services.credentials = options.credentials ? std::move(options.credentials)
                                               : make_platform_credential_store(std::string(config::APP_NAME));
    services.settings =
        std::make_shared<SettingsStore>(services.data_dir / std::string(config::SETTINGS_FILE), services.credentials);
    // The stores touch their files only at their first read.
    services.creators = std::make_shared<CreatorStore>(services.data_dir / std::string(config::CREATORS_FILE));
    services.recordings = std::make_shared<RecordingStore>(services.data_dir / std::string(config::RECORDINGS_FILE));

    if (options.make_live_check) {
        services.make_live_check = std::move(options.make_live_check);
    } else {
        // Read before every check, so that a proxy saved in Settings applies
        // to the next one; unreadable settings mean no proxy.
        services.make_live_check =
            tiktok_live_check_factory([settings = services.settings] { return settings->get_proxy_url(); });
    }
    services.make_recorder = options.make_recorder ? std::move(options.make_recorder) : ffmpeg_recorder_factory();

    MonitorOptions monitor_options;
    monitor_options.make_live_check = services.make_live_check;
    monitor_options.make_recorder = services.make_recorder;
    monitor_options.wait_length = std::move(options.wait_length);
    services.monitor = std::make_shared<MonitorService>(services.creators, services.recordings, services.settings,
                                                        std::nullopt, std::nullopt, std::move(monitor_options));
    services.notifier =
        std::make_shared<Notifier>(services.settings, Notifier::Options{.post = std::move(options.notification_post)});
    services.notifier->watch(*services.monitor);
    return services;
}

}  // namespace orvella
