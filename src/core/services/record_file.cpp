/*
 * Runs each edit of a JSON list file as load, edit and save inside one store change, and calls the
 * listeners once that change has returned. The store's lock also guards the listener list.
 */
#include "core/services/record_file.hpp"

#include <utility>

#include "core/services/listeners.hpp"
#include "core/services/record_list.hpp"

namespace orvella {

RecordFile::RecordFile(std::optional<std::filesystem::path> path, std::string_view default_name)
    : store_(path ? std::move(*path) : record_list::default_path(default_name), Json::array())
{
}

void RecordFile::add_listener(Listener listener)
{
    const auto guard = store_.lock();
    listeners_.push_back(std::move(listener));
}

void RecordFile::notify() const
{
    // Calling a copy lets a listener add another one without upsetting the loop; the newcomer is
    // first called at the next notification.
    std::vector<Listener> snapshot;
    {
        const auto guard = store_.lock();
        snapshot = listeners_;
    }
    notify_listeners(snapshot);
}

Result<bool> RecordFile::change(const Edit& edit)
{
    bool saved = false;
    auto done = store_.change([&]() -> Status {
        auto document = store_.load();
        if (!document) {
            return document.error();
        }
        auto changed = edit(document.value());
        if (!changed) {
            return changed.error();
        }
        // An edit that changed nothing is a success with `saved` still false, so neither a write
        // nor a notification follows.
        if (!changed.value()) {
            return Ok{};
        }
        if (auto written = store_.save(document.value()); !written) {
            return written.error();
        }
        saved = true;
        return Ok{};
    });
    if (!done) {
        return done.error();
    }
    if (saved) {
        notify();
    }
    return saved;
}

void RecordFile::set_change_lock_wait(std::chrono::milliseconds wait)
{
    store_.set_change_lock_wait(wait);
}

}  // namespace orvella
