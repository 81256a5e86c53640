#pragma once

#include <QObject>

#include "core/notify/notice.hpp"

namespace orvella::gui {

class Tray;

// The tab a clicked notification leads to.
enum class NoticeTarget { creators, recordings, logs };
NoticeTarget notice_target(NoticeKind kind);
// "creators", "recordings" or "logs": the window's tab keys.
const char* target_tab(NoticeTarget target);

// Shows notices on the desktop; lives on the user-interface thread and never
// waits there. A click on a notice is reported as `activated`.
class DesktopNotices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void show(const Notice& notice) = 0;

Q_SIGNALS:
    void activated(orvella::gui::NoticeTarget target);
};

// Notices as messages of the tray icon: the platform's own notifications on
// Windows and macOS. Without a tray nothing is shown.
class TrayNotices final : public DesktopNotices {
    Q_OBJECT
public:
    TrayNotices(QObject* parent, Tray* tray);

    void show(const Notice& notice) override;

private:
    Tray* tray_ = nullptr;
    NoticeTarget last_ = NoticeTarget::creators;
};

// The desktop's notifications for this platform, owned by `parent`: the
// freedesktop service over D-Bus on Linux and the BSDs, tray messages elsewhere.
DesktopNotices* make_desktop_notices(QObject* parent, Tray* tray);

}  // namespace orvella::gui
