#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "gui/notices/desktop_notices.hpp"
#include "gui/tray.hpp"
#include "gui/ui_task.hpp"

class QWidget;

namespace orvella {
class CreatorStore;
class MonitorService;
class Notifier;
class WindowStateStore;
}  // namespace orvella

namespace orvella::gui {

// Makes the desktop notices for the window (tests give their own bus or a fake).
using MakeNotices = std::function<DesktopNotices*(QObject* parent, Tray* tray)>;

// What keeps Orvella in view while its window is hidden: the tray icon with
// its menu and live counts, the desktop notifications of the notifier's
// notices, and the one word, given once, that closing the window left it
// running. Built with the main view, on the user-interface thread.
class Background final : public QObject {
    Q_OBJECT
public:
    struct Parts {
        MonitorService* monitor = nullptr;
        CreatorStore* creators = nullptr;
        Notifier* notifier = nullptr;       // may be null: no notifications
        WindowStateStore* state = nullptr;  // may be null: the hint every time
        bool tray_available = false;
        QIcon icon{};
        MakeNotices make_notices{};  // default: make_desktop_notices
    };
    struct Actions {
        std::function<void()> show_window{};
        std::function<void(const QString& tab)> show_tab{};
        std::function<void()> quit{};
    };

    Background(QObject* parent, Parts parts, Actions actions);

    // Null without a tray.
    [[nodiscard]] Tray* tray() const { return tray_; }
    [[nodiscard]] DesktopNotices* notices() const { return notices_; }

    // The window went to the tray: says so the first time ever.
    void window_hidden();
    // The program is ending: the icon goes at once.
    void leave();
    // Recounts the statuses for the tray's tooltip now.
    void update_counts();

private:
    void start_all();
    void pause_all();

    Parts parts_;
    Actions actions_;
    Tray* tray_ = nullptr;
    DesktopNotices* notices_ = nullptr;
    std::unique_ptr<CoalescedPost> recount_;
};

}  // namespace orvella::gui
