#include "core/services/instance_lock.hpp"

#include <charconv>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/config.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/os_facts.hpp"
#include "core/services/logging.hpp"

namespace orvella {
namespace {

std::optional<InstanceHolder> parse_holder(std::string_view content)
{
    std::string_view lines[3];
    for (auto& line : lines) {
        const auto end = content.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        line = content.substr(0, end);
        content.remove_prefix(end + 1);
    }
    InstanceHolder holder;
    const auto [end, error] = std::from_chars(lines[0].data(), lines[0].data() + lines[0].size(), holder.pid);
    if (error != std::errc() || end != lines[0].data() + lines[0].size() || holder.pid <= 0) {
        return std::nullopt;
    }
    holder.program = lines[1];
    holder.host = lines[2];
    return holder;
}

bool elsewhere(const InstanceHolder& holder)
{
    return !holder.host.empty() && holder.host != os_facts::host_name();
}

Error already_running(const std::filesystem::path& path, const std::optional<InstanceHolder>& holder)
{
    std::string message = std::string(config::APP_DISPLAY_NAME) + " is already running";
    const bool remote = holder && elsewhere(*holder);
    if (holder) {
        message += " (process " + std::to_string(holder->pid);
        if (remote) {
            message += " on " + holder->host;
        }
        message += ")";
    }
    message += " with the data folder " + path.parent_path().string() +
               ". Only one copy can watch the same creators; use the one that is open.";
    if (remote) {
        message += " If it no longer runs there, delete " + path.string() + ".";
    }
    return Error{std::move(message), std::make_error_code(std::errc::device_or_resource_busy)};
}

// The holder of a lock that another process has: it writes the file just
// after taking the lock, so an empty file is read again a few times.
std::optional<InstanceHolder> holder_of_busy_lock(const std::filesystem::path& path)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto text = atomic_file::read(path);
        if (text && !text.value().empty()) {
            return parse_holder(text.value());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace

InstanceLock::InstanceLock(std::optional<platform::FileLock> file) : file_(std::move(file)) {}

InstanceLock::~InstanceLock()
{
    if (file_) {
        file_->release_and_remove();
    }
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& data_dir,
                                                            std::string_view program)
{
    const std::filesystem::path path = data_dir / std::string(INSTANCE_LOCK_FILE_NAME);
    const auto unlocked = [&path](const std::string& reason) {
        const auto log = logging::get_logger("app");
        log->warn("Cannot lock {}: a second copy of the program would not be kept off it", path.string());
        log->info("The lock failed with: {}", reason);
        return std::unique_ptr<InstanceLock>(new InstanceLock(std::nullopt));
    };
    // A holder that lets go removes the file; a lock taken on the file just
    // removed would keep nobody out, so the attempt is made again.
    int busy = 0;
    for (int replaced = 0; replaced < 20;) {
        auto tried = platform::FileLock::try_acquire(path);
        if (!tried) {
            return unlocked(tried.error().message);
        }
        if (!tried.value()) {
            // A reader testing the lock (instance_lock_held) has it for a
            // moment only: it is tried again before the holder is believed.
            if (++busy < 5) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            return already_running(path, holder_of_busy_lock(path));
        }
        platform::FileLock lock = std::move(*tried.value());
        if (!lock.still_at_path()) {
            ++replaced;
            continue;
        }
        auto content = lock.read();
        if (!content) {
            return unlocked(content.error().message);
        }
        // Nobody here holds it; a copy on another machine may, unseen.
        if (const auto previous = parse_holder(content.value()); previous && elsewhere(*previous)) {
            return already_running(path, previous);
        }
        const std::string mine =
            std::to_string(os_facts::process_id()) + "\n" + std::string(program) + "\n" + os_facts::host_name() + "\n";
        if (auto written = lock.write(mine); !written) {
            return unlocked(written.error().message);
        }
        return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(lock)));
    }
    return unlocked("it kept being replaced");
}

bool instance_lock_held(const std::filesystem::path& data_dir)
{
    const std::filesystem::path path = data_dir / std::string(INSTANCE_LOCK_FILE_NAME);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return false;
    }
    auto tried = platform::FileLock::try_acquire(path);
    // Had: nobody holds it, and it goes again as `tried` does.
    return tried && !tried.value().has_value();
}

std::optional<InstanceHolder> read_instance_holder(const std::filesystem::path& data_dir)
{
    auto text = atomic_file::read(data_dir / std::string(INSTANCE_LOCK_FILE_NAME));
    if (!text) {
        return std::nullopt;
    }
    return parse_holder(text.value());
}

}  // namespace orvella
