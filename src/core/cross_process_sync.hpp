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

// The data files whose screens show another process's changes (the Settings
// screen reads its file afresh at every visit).
enum class DataFile { creators, recordings };

// What the program that holds the data folder and runs its monitor (the
// desktop application or the service) does to stay in step with the other
// processes on the folder, the commands of orvella-headless:
// - it keeps the status file (status.json) current, so that `list` can show
//   the live statuses;
// - with listeners (the window, which refreshes its screens), it looks at
//   creators.json and recordings.json every `period` and tells them of
//   every change, its own included.
// The monitor notices a changed creators.json by itself: it checks a creator
// monitored from outside and brings its statuses in line with the flags.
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

    // Writes the status file and starts watching if anyone listens; a second
    // call does nothing.
    void start();
    // Stops watching and removes the status file; nothing is called after it.
    void stop();

private:
    void tell(DataFile changed);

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
