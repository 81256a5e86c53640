#include "core/services/file_watch.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "core/platform/thread_name.hpp"
#include "core/services/logging.hpp"

namespace orvella {
namespace {

struct Identity {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const std::filesystem::path& path)
{
#if defined(_WIN32)
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return std::nullopt;
    }
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return Identity{0, size, std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
#if defined(__APPLE__)
    const auto& modified = info.st_mtimespec;
#else
    const auto& modified = info.st_mtim;
#endif
    return Identity{static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
                    static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec};
#endif
}

}  // namespace

struct FileWatch::State {
    std::chrono::milliseconds period{};
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::vector<std::filesystem::path> files;
    std::vector<std::optional<Identity>> seen;
    std::vector<Listener> listeners;
    bool started = false;
    bool stopped = false;
    // Held while listeners run, so that stop() returns only after them.
    std::mutex calling;

    void check()
    {
        std::vector<std::filesystem::path> changed_files;
        std::vector<Listener> to_call;
        {
            const std::lock_guard guard(mutex);
            for (std::size_t i = 0; i < files.size(); ++i) {
                auto now = identity_of(files[i]);
                if (now != seen[i]) {
                    seen[i] = now;
                    changed_files.push_back(files[i]);
                }
            }
            to_call = listeners;
        }
        if (changed_files.empty()) {
            return;
        }
        const std::lock_guard calling_guard(calling);
        {
            const std::lock_guard guard(mutex);
            if (stopped) {
                return;
            }
        }
        for (const auto& file : changed_files) {
            for (const auto& listener : to_call) {
                try {
                    listener(file);
                } catch (...) {  // NOLINT(bugprone-empty-catch): a listener's failure is its own
                }
            }
        }
    }

    void run()
    {
        platform::set_current_thread_name("file-watch");
        for (;;) {
            {
                std::unique_lock guard(mutex);
                if (changed.wait_for(guard, period, [this] { return stopped; })) {
                    return;
                }
            }
            check();
        }
    }
};

FileWatch::FileWatch(std::vector<std::filesystem::path> files, std::chrono::milliseconds period)
    : state_(std::make_shared<State>())
{
    state_->period = period;
    for (const auto& file : files) {
        state_->seen.push_back(identity_of(file));
    }
    state_->files = std::move(files);
}

FileWatch::~FileWatch()
{
    stop();
}

void FileWatch::add_listener(Listener listener)
{
    const std::lock_guard guard(state_->mutex);
    state_->listeners.push_back(std::move(listener));
}

void FileWatch::start()
{
    {
        const std::lock_guard guard(state_->mutex);
        if (state_->started || state_->stopped) {
            return;
        }
        state_->started = true;
    }
    try {
        std::thread([state = state_] { state->run(); }).detach();
    } catch (const std::system_error& e) {
        logging::get_logger("file_watch")->warn("Cannot watch the data files for outside changes: {}", e.what());
    }
}

void FileWatch::stop()
{
    {
        const std::lock_guard guard(state_->mutex);
        state_->stopped = true;
    }
    state_->changed.notify_all();
    // A look that is calling its listeners ends first; a listener that stops
    // its own watch would wait for itself, and must not.
    const std::lock_guard calling_guard(state_->calling);
}

void FileWatch::check_now()
{
    state_->check();
}

}  // namespace orvella
