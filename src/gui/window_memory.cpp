/*
 * Saves and restores a window's geometry and the choices made in menus. Geometry is written as a
 * JSON object under one key and read back from state the caller passes in, while a menu's choice
 * is kept as its text under the caller's key. A failed save is logged and goes no further, and a
 * saved window or choice that is missing or no longer fits is not applied.
 */
#include "gui/window_memory.hpp"

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "core/services/logging.hpp"
#include "core/services/window_state.hpp"

namespace orvella::gui {
namespace {

constexpr const char* WINDOW_KEY = "window";
// Enough of the title bar to take hold of it.
constexpr int VISIBLE_PART = 48;

void save(WindowStateStore& state, const Json& changes)
{
    if (auto saved = state.update(changes); !saved) {
        logging::get_logger("window_state")->warn("Could not remember the window's state: {}", saved.error().message);
    }
}

// Needs a visible piece of at least 48 by 24 pixels on a single screen: on a lone screen 1920 wide
// starting at x 0, a window at x 1900 shows 20 and fails.
bool on_some_screen(const QRect& area)
{
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->availableGeometry().intersected(area);
        if (overlap.width() >= VISIBLE_PART && overlap.height() >= VISIBLE_PART / 2) {
            return true;
        }
    }
    return false;
}

}  // namespace

Json window_geometry_json(const QWidget* window)
{
    // The size it has when not maximised, so that un-maximising later gives it back.
    const QRect normal = window->isMaximized() ? window->normalGeometry() : window->geometry();
    return Json{{"x", normal.x()},
                {"y", normal.y()},
                {"width", normal.width()},
                {"height", normal.height()},
                {"maximized", window->isMaximized()}};
}

void remember_window_geometry(const QWidget* window, WindowStateStore& state)
{
    save(state, Json{{WINDOW_KEY, window_geometry_json(window)}});
}

bool restore_window_geometry(QWidget* window, const Json& state)
{
    const auto found = state.find(WINDOW_KEY);
    if (found == state.end() || !found->is_object()) {
        return false;
    }
    const Json& saved = *found;
    const auto number = [&saved](const char* key) {
        const auto value = saved.find(key);
        // A missing or non-integer value becomes -1, which as a width or height makes the area
        // unusable below.
        return value != saved.end() && value->is_number_integer() ? value->get<int>() : -1;
    };
    const QRect area(number("x"), number("y"), number("width"), number("height"));
    if (area.width() <= 0 || area.height() <= 0 || !on_some_screen(area)) {
        return false;
    }
    window->setGeometry(area);
    // Maximised after the geometry is set, so that the saved size stays the one to return to.
    if (bool_field(saved, "maximized")) {
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    }
    return true;
}

void remember_menu_choice(QComboBox* menu, const std::shared_ptr<WindowStateStore>& state, const std::string& key)
{
    if (!state) {
        return;
    }
    const std::string remembered = text_field(state->load(), key);
    if (!remembered.empty()) {
        const int index = menu->findText(QString::fromStdString(remembered));
        if (index >= 0) {
            // This does not emit activated, so restoring a choice does not save it again.
            menu->setCurrentIndex(index);
        }
    }
    // Only the user's choices: the program's own changes to a menu (the
    // creator names of the Recordings screen) are not a choice.
    QObject::connect(menu, &QComboBox::activated, menu, [menu, state, key](int index) {
        // The captured pointer keeps the store alive as long as the menu's connection.
        save(*state, Json{{key, menu->itemText(index).toStdString()}});
    });
}

}  // namespace orvella::gui
