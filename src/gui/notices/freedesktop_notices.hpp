#pragma once

#include <map>

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include "gui/notices/desktop_notices.hpp"

class QDBusPendingCallWatcher;

namespace orvella::gui {

inline constexpr const char* NOTIFICATIONS_SERVICE = "org.freedesktop.Notifications";
inline constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
inline constexpr const char* NOTIFICATIONS_INTERFACE = "org.freedesktop.Notifications";

// The body as the service should get it: escaped when the service reads
// markup in bodies (or has not said yet whether it does), so that a title
// such as "<img src=…>" or "&amp;" is shown as written; as is otherwise.
QString notice_body_text(const QString& plain, bool service_reads_markup);

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on `bus`. Every call is asynchronous: the
// user-interface thread never waits for the service. A service that is
// missing or fails is logged once and otherwise ignored. Clicking a notice
// (its "default" action, reported by ActionInvoked) emits `activated`.
class FreedesktopNotices final : public DesktopNotices {
    Q_OBJECT
public:
    FreedesktopNotices(QObject* parent, QDBusConnection bus);

    void show(const Notice& notice) override;

    // Whether the service said it shows markup in bodies; absent until it answered.
    [[nodiscard]] bool capabilities_known() const { return capabilities_known_; }

private Q_SLOTS:
    void on_action_invoked(uint id, const QString& action_key);
    void on_notification_closed(uint id, uint reason);

private:
    void ask_capabilities();
    void report_failure(const QString& message);

    QDBusConnection bus_;
    bool capabilities_known_ = false;
    bool reads_markup_ = true;
    bool failure_logged_ = false;
    // The notices shown and not yet closed, by the service's id.
    std::map<uint, NoticeTarget> shown_;
};

}  // namespace orvella::gui
