#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/services/json_store.hpp"

namespace orvella {

// A JSON list file with change listeners: what the creator and recording
// stores have in common. Every read parses the file and every change rewrites
// it under the store's locks, in-process and across processes (JsonStore::
// change); listeners run after they are released.
class RecordFile {
public:
    using Listener = std::function<void()>;

    // Called after every saved change, in registration order, on the changing
    // thread and outside the store's lock. Exceptions are swallowed.
    void add_listener(Listener listener);

    [[nodiscard]] const std::filesystem::path& path() const { return store_.path(); }

    // How long a change waits for another process's change of the file
    // (CHANGE_LOCK_WAIT unless set); tests shorten it.
    void set_change_lock_wait(std::chrono::milliseconds wait);

protected:
    // Over `path`, or `default_name` in the data folder when none is given.
    RecordFile(std::optional<std::filesystem::path> path, std::string_view default_name);

    // Edits the list as one change: load, `edit`, save, all under the locks.
    // `edit` answers whether it changed anything; only then is the file saved
    // and are the listeners told. Gives whether it saved.
    using Edit = std::function<Result<bool>(Json& list)>;
    [[nodiscard]] Result<bool> change(const Edit& edit);

    [[nodiscard]] Result<Json> load() const { return store_.load(); }

private:
    void notify() const;

    JsonStore store_;
    std::vector<Listener> listeners_;  // guarded by the store's lock
};

}  // namespace orvella
