#include "core/monitor/status_file.hpp"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/monitor/monitor.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/os_facts.hpp"
#include "core/platform/thread_name.hpp"
#include "core/services/instance_lock.hpp"
#include "core/services/logging.hpp"

namespace orvella {

struct StatusFileWriter::State {
    std::shared_ptr<MonitorService> monitor;
    std::filesystem::path path;
    std::string program;
    std::chrono::milliseconds min_gap{};
    std::shared_ptr<spdlog::logger> log = logging::get_logger("status_file");

    std::mutex mutex;  // guards `due` and `stopped`
    std::condition_variable changed;
    bool due = true;
    bool stopped = false;
    // Held by each write and by stop(), so that no write follows the removal.
    std::mutex write_mutex;
    std::string last_error;

    void request()
    {
        {
            const std::lock_guard guard(mutex);
            due = true;
        }
        changed.notify_all();
    }

    void write_once()
    {
        auto statuses = monitor->get_all_statuses();
        const std::lock_guard guard(write_mutex);
        {
            const std::lock_guard state_guard(mutex);
            if (stopped) {
                return;
            }
        }
        if (!statuses) {
            note_failure(statuses.error().message);
            return;
        }
        LiveStatuses live;
        live.pid = os_facts::process_id();
        live.program = program;
        live.updated_at = static_cast<std::int64_t>(std::time(nullptr));
        for (auto& status : statuses.value()) {
            live.by_creator.emplace(std::move(status.creator_id), std::move(status.status));
        }
        if (auto written = write_json_file(path, live_statuses_document(live, os_facts::host_name())); !written) {
            note_failure(written.error().message);
            return;
        }
        last_error.clear();
    }

    // Once per distinct fault: the file is written again at every change.
    void note_failure(const std::string& message)
    {
        if (message != last_error) {
            last_error = message;
            log->warn("Cannot write {}: {}; other programs will not see the live statuses", path.string(), message);
        }
    }

    void run()
    {
        platform::set_current_thread_name("status-file");
        std::unique_lock guard(mutex);
        for (;;) {
            changed.wait(guard, [this] { return due || stopped; });
            if (stopped) {
                return;
            }
            due = false;
            guard.unlock();
            write_once();
            guard.lock();
            // A burst of changes waits here and then costs one write.
            if (changed.wait_for(guard, min_gap, [this] { return stopped; })) {
                return;
            }
        }
    }
};

Json live_statuses_document(const LiveStatuses& statuses, std::string_view host)
{
    // A list, not an object keyed by id: objects of more members than any
    // settings file needs are refused when read, and a user may follow more creators.
    Json by_creator = Json::array();
    for (const auto& [id, status] : statuses.by_creator) {
        by_creator.push_back(Json{{"id", id}, {"status", status}});
    }
    return Json{{"pid", statuses.pid},
                {"program", statuses.program},
                {"host", std::string(host)},
                {"updated_at", statuses.updated_at},
                {"statuses", std::move(by_creator)}};
}

std::optional<LiveStatuses> read_live_statuses(const std::filesystem::path& data_dir)
{
    auto text = atomic_file::read(data_dir / std::string(STATUS_FILE_NAME));
    if (!text) {
        return std::nullopt;
    }
    const auto document = parse_json_text(text.value());
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    LiveStatuses live;
    live.pid = integer_field(*document, "pid");
    live.program = text_field(*document, "program");
    live.updated_at = integer_field(*document, "updated_at");
    if (live.pid <= 0 || text_field(*document, "host") != os_facts::host_name() ||
        !os_facts::process_running(live.pid)) {
        return std::nullopt;
    }
    // After a crash the id may have gone to an unrelated process, and both
    // files still name it: the writer holds the folder's lock while it runs,
    // so the lock itself is tried, and the lock file must name the writer.
    if (!instance_lock_held(data_dir)) {
        return std::nullopt;
    }
    const auto holder = read_instance_holder(data_dir);
    if (!holder || holder->pid != live.pid) {
        return std::nullopt;
    }
    const auto found = document->find("statuses");
    if (found != document->end() && found->is_array()) {
        for (const auto& item : *found) {
            const std::string* id = string_field(item, "id");
            const std::string* status = string_field(item, "status");
            if (id != nullptr && status != nullptr) {
                live.by_creator.emplace(*id, *status);
            }
        }
    }
    return live;
}

std::shared_ptr<StatusFileWriter> StatusFileWriter::start(const std::shared_ptr<MonitorService>& monitor,
                                                          const std::filesystem::path& data_dir, std::string program,
                                                          std::chrono::milliseconds min_gap)
{
    auto state = std::make_shared<State>();
    state->monitor = monitor;
    state->path = data_dir / std::string(STATUS_FILE_NAME);
    state->program = std::move(program);
    state->min_gap = min_gap;
    // The monitor keeps its listeners for good; this one does nothing once
    // the writer is gone.
    monitor->add_status_listener([weak = std::weak_ptr<State>(state)](const std::string&, const std::string&) {
        if (const auto alive = weak.lock()) {
            alive->request();
        }
    });
    try {
        std::thread([state] { state->run(); }).detach();
    } catch (const std::system_error& e) {
        state->log->warn("Cannot start the status file's writer: {}", e.what());
    }
    return std::shared_ptr<StatusFileWriter>(new StatusFileWriter(std::move(state)));
}

StatusFileWriter::StatusFileWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}

StatusFileWriter::~StatusFileWriter()
{
    stop();
}

void StatusFileWriter::stop()
{
    {
        const std::lock_guard guard(state_->mutex);
        if (state_->stopped) {
            return;
        }
        state_->stopped = true;
    }
    state_->changed.notify_all();
    const std::lock_guard guard(state_->write_mutex);
    std::error_code ignored;
    std::filesystem::remove(state_->path, ignored);
}

}  // namespace orvella
