/*
 * Puts an icon with a menu in the system tray and turns clicks into calls to the callbacks handed
 * in. The constructor builds the menu first, then the icon that shows it, and gives both the same
 * show callback. Later calls change the tooltip, show messages or hide the icon. The free
 * functions hold no state: statuses are counted, and the counts become the tooltip text.
 */
#include "gui/tray.hpp"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace orvella::gui {

CloseChoice close_choice(bool tray_available, bool keep_running_in_tray)
{
    return tray_available && keep_running_in_tray ? CloseChoice::hide_to_tray : CloseChoice::quit;
}

StatusCounts count_statuses(const std::vector<CreatorStatus>& statuses)
{
    StatusCounts counts;
    for (const auto& entry : statuses) {
        // A recording that is being stopped still counts as recording. Statuses other than these
        // three count in neither total, so the two can add up to less than the number of entries.
        if (entry.status == STATUS_RECORDING || entry.status == STATUS_STOPPING) {
            ++counts.recording;
        } else if (entry.status == STATUS_MONITORING) {
            ++counts.monitoring;
        }
    }
    return counts;
}

QString tray_tooltip(const StatusCounts& counts)
{
    return QStringLiteral("%1 recording \u00b7 %2 monitoring").arg(counts.recording).arg(counts.monitoring);
}

Tray::Tray(QObject* parent, const QIcon& icon, Actions actions) : QObject(parent)
{
    // The menu has no parent widget (the tray owns none); this object deletes it.
    menu_ = new QMenu();
    menu_->setObjectName(QStringLiteral("tray_menu"));
    const auto add = [this](const QString& text, std::function<void()> callback) {
        QAction* action = menu_->addAction(text);
        // Each connection keeps its own copy of the callback, and an empty one makes the item do
        // nothing.
        connect(action, &QAction::triggered, this, [callback = std::move(callback)] {
            if (callback) {
                callback();
            }
        });
        return action;
    };
    add(QStringLiteral("Show Orvella"), actions.show_window);
    menu_->addSeparator();
    add(QStringLiteral("Start all"), actions.start_all);
    add(QStringLiteral("Pause all"), actions.pause_all);
    menu_->addSeparator();
    add(QStringLiteral("Quit"), actions.quit);

    icon_ = new QSystemTrayIcon(icon, this);
    icon_->setContextMenu(menu_);
    icon_->setToolTip(tray_tooltip({}));
    connect(icon_, &QSystemTrayIcon::activated, this,
            [show = actions.show_window](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons, such as a right click for the menu, are left alone.
                if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && show) {
                    show();
                }
            });
    connect(icon_, &QSystemTrayIcon::messageClicked, this, &Tray::message_clicked);
    icon_->show();
}

Tray::~Tray()
{
    // setContextMenu takes no ownership, so the menu goes here; the icon is a child and goes in
    // the QObject destructor.
    delete menu_;
}

void Tray::show_counts(const StatusCounts& counts)
{
    icon_->setToolTip(tray_tooltip(counts));
}

void Tray::say(const QString& title, const QString& message)
{
    icon_->showMessage(title, message, icon_->icon());
    Q_EMIT said(title, message);
}

void Tray::hide()
{
    icon_->hide();
}

QAction* Tray::action(const QString& text) const
{
    for (QAction* action : menu_->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

}  // namespace orvella::gui
