#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace orvella::gui {

// The main window's keys: Ctrl+1 to Ctrl+4 show the four tabs in order,
// Ctrl+Q quits (through the quit question), Ctrl+F goes to the creator entry.
// They work anywhere in the window, but not while a dialog holds the input.
// (Delete belongs to the list screens.)
struct WindowKeys {
    std::function<void(const QString& tab)> show_tab{};
    std::function<void()> quit{};
    std::function<void()> find_creator{};
};

void install_window_keys(QWidget* window, WindowKeys keys);

}  // namespace orvella::gui
