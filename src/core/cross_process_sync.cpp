#include "core/cross_process_sync.hpp"

#include <utility>

#include "core/base/config.hpp"
#include "core/monitor/monitor.hpp"
#include "core/monitor/status_file.hpp"
#include "core/services/file_watch.hpp"
#include "core/services/logging.hpp"

namespace orvella {

CrossProcessSync::CrossProcessSync(const AppServices& services, std::string program, std::chrono::milliseconds period)
    : monitor_(services.monitor), data_dir_(services.data_dir), program_(std::move(program)), period_(period)
{
}

CrossProcessSync::~CrossProcessSync()
{
    stop();
}

void CrossProcessSync::add_listener(Listener listener)
{
    listeners_.push_back(std::move(listener));
}

void CrossProcessSync::start()
{
    if (started_) {
        return;
    }
    started_ = true;
    status_ = StatusFileWriter::start(monitor_, data_dir_, program_);
    const std::filesystem::path creators = data_dir_ / std::string(config::CREATORS_FILE);
    const std::filesystem::path recordings = data_dir_ / std::string(config::RECORDINGS_FILE);
    const std::filesystem::path settings = data_dir_ / std::string(config::SETTINGS_FILE);
    watch_ = std::make_unique<FileWatch>(std::vector<std::filesystem::path>{creators, recordings, settings}, period_);
    watch_->add_listener([this, creators, recordings](const std::filesystem::path& changed) {
        if (changed == creators) {
            on_change(DataFile::creators);
        } else if (changed == recordings) {
            on_change(DataFile::recordings);
        } else {
            on_change(DataFile::settings);
        }
    });
    watch_->start();
}

void CrossProcessSync::stop()
{
    if (watch_) {
        watch_->stop();
    }
    if (status_) {
        status_->stop();
    }
}

void CrossProcessSync::on_change(DataFile changed)
{
    if (changed == DataFile::creators) {
        if (auto synced = monitor_->sync_with_store(); !synced) {
            logging::get_logger("monitor")->warn("Cannot read the creators changed by another program: {}",
                                                 synced.error().message);
        }
        // A creator added from outside has no status to publish yet.
        status_->request();
    }
    for (const auto& listener : listeners_) {
        try {
            listener(changed);
        } catch (...) {  // NOLINT(bugprone-empty-catch): a listener's failure is its own
        }
    }
}

}  // namespace orvella
