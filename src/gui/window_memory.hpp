#pragma once

#include <memory>
#include <string>

#include "core/services/json_store.hpp"

class QComboBox;
class QWidget;

namespace orvella {
class WindowStateStore;
}

namespace orvella::gui {

// The window's place, size and maximised state as window_state.json keeps
// them: {"window": {"x", "y", "width", "height", "maximized"}}.
Json window_geometry_json(const QWidget* window);
void remember_window_geometry(const QWidget* window, WindowStateStore& state);

// Puts the window back where `state` says it was, when at least a corner of
// it is still on one of the screens (a monitor may have gone since). The
// window's minimum size still holds. False when nothing was restored.
bool restore_window_geometry(QWidget* window, const Json& state);

// A menu's remembered choice under `key`: chosen again when the menu still
// offers it, and remembered anew at every choice the user makes.
void remember_menu_choice(QComboBox* menu, const std::shared_ptr<WindowStateStore>& state, const std::string& key);

}  // namespace orvella::gui
