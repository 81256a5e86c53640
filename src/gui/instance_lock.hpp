#pragma once

#include <filesystem>
#include <memory>

#include "core/base/result.hpp"

class QLockFile;

namespace orvella::gui {

// Keeps a second copy of the program off a data folder while one runs there:
// two copies would record every stream twice and overwrite each other's
// changes to the creator and recording lists. The lock file is removed with
// the object; one left by a copy that ended otherwise (a crash, a power cut)
// is taken over when its process is gone.
class InstanceLock final {
public:
    // Fails with `std::errc::device_or_resource_busy` when another running
    // copy holds the folder. A lock that cannot be made for another reason
    // (a read-only folder, say) does not stop the program: it is logged and
    // an empty lock comes back.
    static Result<std::unique_ptr<InstanceLock>> acquire(const std::filesystem::path& data_dir);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    [[nodiscard]] bool held() const { return file_ != nullptr; }

private:
    explicit InstanceLock(std::unique_ptr<QLockFile> file);
    std::unique_ptr<QLockFile> file_;
};

// The lock file inside the data folder.
inline constexpr const char* INSTANCE_LOCK_FILE_NAME = "orvella.lock";

}  // namespace orvella::gui
