#include "gui/instance_lock.hpp"

#include <string>
#include <system_error>

#include <QLockFile>
#include <QString>
#include <QSysInfo>

#include "core/base/config.hpp"
#include "core/services/logging.hpp"

namespace orvella::gui {

InstanceLock::InstanceLock(std::unique_ptr<QLockFile> file) : file_(std::move(file)) {}

InstanceLock::~InstanceLock() = default;

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& data_dir)
{
    const std::filesystem::path path = data_dir / INSTANCE_LOCK_FILE_NAME;
    auto file = std::make_unique<QLockFile>(QString::fromStdU16String(path.u16string()));
    // Never stale by age: a copy may run for weeks. A lock left by a copy
    // that has ended (a crash, a power cut) is found by its process id.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(file)));
    }
    if (file->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString program;
        std::string message = std::string(config::APP_DISPLAY_NAME) + " is already running";
        const bool known = file->getLockInfo(&pid, &host, &program) && pid > 0;
        // Qt cannot tell whether a process on another machine still runs
        // (a data folder on a network home), so such a lock is never stale.
        const bool elsewhere = known && !host.isEmpty() && host != QSysInfo::machineHostName();
        if (known) {
            message += " (process " + std::to_string(pid);
            if (elsewhere) {
                message += " on " + host.toStdString();
            }
            message += ")";
        }
        message += " with the data folder " + path.parent_path().string() +
                   ". Only one copy can watch the same creators; use the one that is open.";
        if (elsewhere) {
            message += " If it no longer runs there, delete " + path.string() + ".";
        }
        return Error{std::move(message), std::make_error_code(std::errc::device_or_resource_busy)};
    }
    logging::get_logger("app")->warn("Cannot lock {}: a second copy of the program would not be kept off it",
                                     path.string());
    return std::unique_ptr<InstanceLock>(new InstanceLock(nullptr));
}

}  // namespace orvella::gui
