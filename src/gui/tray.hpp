#pragma once

#include <functional>
#include <vector>

#include <QIcon>
#include <QObject>
#include <QString>

#include "core/monitor/monitor.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace orvella::gui {

// What the window's close box does.
enum class CloseChoice {
    hide_to_tray,  // the window goes, monitoring and recordings go on
    quit,          // the quit question, then the shutdown sequence
};

// Hide only where a tray can hold the icon and the user keeps Orvella
// running there; without a tray, closing quits as it always did.
CloseChoice close_choice(bool tray_available, bool keep_running_in_tray);

// How many creators are being recorded ("Live · Recording" or "Stopping…")
// and how many are monitored and waiting ("Monitoring").
struct StatusCounts {
    int recording = 0;
    int monitoring = 0;

    friend bool operator==(const StatusCounts&, const StatusCounts&) = default;
};
StatusCounts count_statuses(const std::vector<CreatorStatus>& statuses);

// "2 recording · 14 monitoring".
QString tray_tooltip(const StatusCounts& counts);

// The icon in the system tray with its menu: "Show Orvella", "Start all",
// "Pause all" and "Quit". A click on the icon shows the window too. The
// actions only call back; the window decides what they do.
class Tray final : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> show_window{};
        std::function<void()> start_all{};
        std::function<void()> pause_all{};
        std::function<void()> quit{};
    };

    Tray(QObject* parent, const QIcon& icon, Actions actions);
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    void show_counts(const StatusCounts& counts);
    // A message from the tray icon (a balloon, or the desktop's notification).
    void say(const QString& title, const QString& message);
    void hide();

    [[nodiscard]] QMenu* menu() const { return menu_; }
    [[nodiscard]] QSystemTrayIcon* icon() const { return icon_; }
    [[nodiscard]] QAction* action(const QString& text) const;

Q_SIGNALS:
    // A message was given through the icon.
    void said(const QString& title, const QString& message);
    // The user clicked the last message said.
    void message_clicked();

private:
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace orvella::gui
