#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/result.hpp"
#include "core/services/json_store.hpp"

namespace orvella {

// "window_state.json" in the data folder: what the window remembers between
// runs (its place and size, the sort and filter of both lists, whether the
// tray hint was given). Kept apart from settings.json because it changes
// with every move of the window and every menu choice: settings.json stays
// the user's settings, written only when a setting changes, and another
// program that works on it never meets a write for a window move.
inline constexpr std::string_view WINDOW_STATE_FILE = "window_state.json";

class WindowStateStore final {
public:
    explicit WindowStateStore(std::filesystem::path path);

    // The remembered values (an object); empty when nothing was remembered
    // yet or the file cannot be read. A damaged file is moved aside.
    [[nodiscard]] Json load() const;
    // Sets the keys of `changes` (an object), keeping the others.
    Status update(const Json& changes);

    [[nodiscard]] const std::filesystem::path& path() const { return file_.path(); }

private:
    JsonStore file_;
};

}  // namespace orvella
