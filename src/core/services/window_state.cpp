/*
 * Keeps the window's remembered values as one JSON object on disk, through JsonStore. Loading
 * turns a read failure into an empty object, while updating hands the failure back to the caller.
 */
#include "core/services/window_state.hpp"

#include <utility>

#include "core/services/logging.hpp"

namespace orvella {

WindowStateStore::WindowStateStore(std::filesystem::path path) : file_(std::move(path), Json::object()) {}

Json WindowStateStore::load() const
{
    auto loaded = file_.load();
    if (!loaded) {
        logging::get_logger("window_state")
            ->warn("Could not read {}: {}", file_.path().string(), loaded.error().message);
        return Json::object();
    }
    return std::move(loaded).value();
}

Status WindowStateStore::update(const Json& changes)
{
    if (!changes.is_object()) {
        return Error{"window state changes must be a JSON object"};
    }
    // Held until the return, so that reading, merging and writing count as one step.
    const auto guard = file_.lock();
    auto current = file_.load();
    if (!current) {
        return current.error();  // an unreadable file is left as it is
    }
    Json next = std::move(current).value();
    // The merge is shallow: a change {"a": {"x": 1}} replaces the whole stored "a".
    for (const auto& item : changes.items()) {
        next[item.key()] = item.value();
    }
    return file_.save(next);
}

}  // namespace orvella
