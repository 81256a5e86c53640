#pragma once

#include <QFrame>

namespace orvella::gui {

// What the main window needs of a tab's screen. Screens fill the content
// area with the `bg` colour, register their listeners when they are built,
// and refresh in on_show, which runs every time their tab is selected.
class Screen : public QFrame {
    Q_OBJECT
public:
    explicit Screen(QWidget* parent = nullptr);

    virtual void on_show() = 0;
    // Runs when this tab stops being the one shown (the window calls it for the Logs screen).
    virtual void on_hide() {}
};

}  // namespace orvella::gui
