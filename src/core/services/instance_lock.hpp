#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/platform/file_lock.hpp"

namespace orvella {

// The lock file inside the data folder.
inline constexpr std::string_view INSTANCE_LOCK_FILE_NAME = "orvella.lock";

// Who holds (or last held) a data folder: the lines of its lock file.
struct InstanceHolder {
    std::int64_t pid = 0;
    std::string program;
    std::string host;
};

// Keeps a second program that records off a data folder while one runs
// there, whichever it is (the desktop application or the service): two
// would record every stream twice. Commands that only change the lists do
// not take it; the stores' own locks keep their changes apart.
//
// The lock is an advisory lock (platform::FileLock) on "orvella.lock", which
// holds "{pid}\n{program}\n{host}\n". The system lets it go when the holder
// ends however it ends, so a lock left by a copy that has ended (a crash, a
// power cut) is taken over. A file naming another machine stands, though:
// over a network folder that machine's lock may not reach this one, and
// whether the copy there still runs cannot be told. The file is removed when
// the lock is let go.
class InstanceLock final {
public:
    // `program` is written into the file ("orvella", "orvella-headless").
    // Fails with std::errc::device_or_resource_busy and a message that names
    // the holder when another running copy holds the folder. A lock that
    // cannot be made for another reason (a read-only folder, say) does not
    // stop the program: it is logged, and a lock that holds nothing comes back.
    static Result<std::unique_ptr<InstanceLock>> acquire(const std::filesystem::path& data_dir,
                                                         std::string_view program);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    [[nodiscard]] bool held() const { return file_.has_value(); }

private:
    explicit InstanceLock(std::optional<platform::FileLock> file);
    std::optional<platform::FileLock> file_;
};

// Whether a running program holds the folder's lock now: the lock is tried
// and, when it can be had, let go at once (InstanceLock::acquire allows for
// such a moment). No lock file, or one that cannot be opened, is not held.
// Unlike the file's content, this cannot be fooled by a file left by a
// crash whose process id has since gone to another process.
bool instance_lock_held(const std::filesystem::path& data_dir);

// The holder named by the folder's lock file, when there is one that can be
// read; it may have ended since (see InstanceLock).
std::optional<InstanceHolder> read_instance_holder(const std::filesystem::path& data_dir);

}  // namespace orvella
