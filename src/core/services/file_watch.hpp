#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace orvella {

// Notices that files were changed, by this process or another, by looking
// at them at a fixed period. The data files are replaced by a rename, which
// a watch on the file itself would lose, and a few file-status reads per
// second cost nothing, the same on every system. A change is a new file in
// the place (another inode, on POSIX), a new size or a new modification
// time, or the file coming or going.
class FileWatch final {
public:
    using Listener = std::function<void(const std::filesystem::path& changed)>;

    // The files' present state is the starting point: only later changes count.
    FileWatch(std::vector<std::filesystem::path> files, std::chrono::milliseconds period);
    // Stops the thread (without waiting for it).
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Called on the watch's thread, once per changed file and look, in
    // registration order; exceptions are swallowed.
    void add_listener(Listener listener);

    // Starts looking on a detached thread "file-watch"; a second call does nothing.
    void start();
    // No listener is called after this returns.
    void stop();

    // One look now, on this thread; the listeners hear of what changed
    // since the previous look.
    void check_now();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvella
