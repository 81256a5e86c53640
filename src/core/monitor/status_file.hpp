#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/json_store.hpp"

namespace orvella {

class MonitorService;

// The file in the data folder through which the program that runs the
// monitor tells other processes (the commands of orvella-headless) what it
// shows for each creator:
//   {"pid": 4242, "program": "orvella-headless", "host": "nas",
//    "updated_at": 1734300000,
//    "statuses": [{"id": "<creator id>", "status": "Monitoring"}, ...]}
// It is replaced whole (through "status.json.tmp") and removed when its
// writer stops. A file left by a writer that ended without removing it is
// not believed: see read_live_statuses.
inline constexpr std::string_view STATUS_FILE_NAME = "status.json";

struct LiveStatuses {
    std::int64_t pid = 0;
    std::string program;
    std::int64_t updated_at = 0;
    // Creator id to status text, as get_all_statuses gave them.
    std::map<std::string, std::string> by_creator;
};

// The statuses of the program running on the data folder now. Absent when
// there is no status file, when it cannot be read or is damaged, or when
// its writer is not running: it names another machine (which cannot be
// asked), its process has ended, or nobody holds the folder's lock or its
// lock file names another process (the id was taken by a new process after
// a crash: the files alone cannot tell).
std::optional<LiveStatuses> read_live_statuses(const std::filesystem::path& data_dir);

// The document of the status file written by process `statuses.pid` on `host`.
Json live_statuses_document(const LiveStatuses& statuses, std::string_view host);

// Keeps the status file current on a thread of its own: written at start,
// then after every status the monitor publishes, at most once per `min_gap`
// (a burst of changes costs one write). The monitor's listener only marks
// the file as due, so it never blocks. A creator with no status published
// yet is left out: readers go by its monitoring flag, as the monitor does.
class StatusFileWriter final {
public:
    static std::shared_ptr<StatusFileWriter> start(const std::shared_ptr<MonitorService>& monitor,
                                                   const std::filesystem::path& data_dir, std::string program,
                                                   std::chrono::milliseconds min_gap = std::chrono::milliseconds(250));
    ~StatusFileWriter();
    StatusFileWriter(const StatusFileWriter&) = delete;
    StatusFileWriter& operator=(const StatusFileWriter&) = delete;

    // No write begins after this returns; the file is removed.
    void stop();

    struct State;

private:
    explicit StatusFileWriter(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace orvella
