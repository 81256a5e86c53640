/*
 * Ties two helpers to one lifetime: a writer that publishes the monitor's status, and a file watch
 * whose changes go to the listeners. start() creates them from the members set at construction,
 * and stop(), which the destructor also runs, stops whichever exist.
 */
#include "core/cross_process_sync.hpp"

#include <utility>

#include "core/base/config.hpp"
#include "core/monitor/monitor.hpp"
#include "core/monitor/status_file.hpp"
#include "core/services/file_watch.hpp"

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
    // The list is looked at only here: started_ is already set, so a listener added later cannot
    // bring the watch into being.
    if (listeners_.empty()) {
        return;
    }
    const std::filesystem::path creators = data_dir_ / std::string(config::CREATORS_FILE);
    const std::filesystem::path recordings = data_dir_ / std::string(config::RECORDINGS_FILE);
    watch_ = std::make_unique<FileWatch>(std::vector<std::filesystem::path>{creators, recordings}, period_);
    watch_->add_listener([this, creators](const std::filesystem::path& changed) {
        // Only two paths are watched, so whatever is not the creators file is the recordings file.
        tell(changed == creators ? DataFile::creators : DataFile::recordings);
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

void CrossProcessSync::tell(DataFile changed)
{
    for (const auto& listener : listeners_) {
        // The try sits inside the loop so that one throwing listener does not keep the later ones
        // from being told.
        try {
            listener(changed);
        } catch (...) {  // NOLINT(bugprone-empty-catch): a listener's failure is its own
        }
    }
}

}  // namespace orvella
