#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_services.hpp"

namespace orvella {

class FileWatch;
class StatusFileWriter;

// The data files that other processes may change.
enum class DataFile { creators, recordings, settings };

// What the program that holds the data folder and runs its monitor (the
// desktop application or the service) does to stay in step with the other
// processes on the folder, the commands of orvella-headless:
// - it keeps the status file (status.json) current, so that `list` can show
//   the live statuses;
// - it looks at creators.json, recordings.json and settings.json every
//   `period`; a change of creators.json brings the monitor's statuses in
//   line with the flags (MonitorService::sync_with_store) and rewrites the
//   status file, and every change reaches the listeners (the window
//   refreshes its screens). The monitor's next pass reads the list anyway,
//   so a creator monitored from outside is checked then.
// Its own changes are noticed as well; the listeners then refresh once more.
class CrossProcessSync final {
public:
    using Listener = std::function<void(DataFile changed)>;

    // `program` names the writer in the status file ("orvella", "orvella-headless").
    CrossProcessSync(const AppServices& services, std::string program,
                     std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    ~CrossProcessSync();
    CrossProcessSync(const CrossProcessSync&) = delete;
    CrossProcessSync& operator=(const CrossProcessSync&) = delete;

    // Called on the watch's thread; they must return promptly (post, not wait).
    // Add them before start().
    void add_listener(Listener listener);

    // Writes the status file and starts watching; a second call does nothing.
    void start();
    // Stops watching and removes the status file; nothing is called after it.
    void stop();

private:
    void on_change(DataFile changed);

    std::shared_ptr<MonitorService> monitor_;
    std::filesystem::path data_dir_;
    std::string program_;
    std::chrono::milliseconds period_;
    std::vector<Listener> listeners_;
    std::unique_ptr<FileWatch> watch_;
    std::shared_ptr<StatusFileWriter> status_;
    bool started_ = false;
};

}  // namespace orvella
