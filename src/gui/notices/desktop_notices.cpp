/*
 * Turns a notice kind into the tab that a click on it opens, and shows notices as tray messages
 * where the freedesktop service is not compiled in. TrayNotices keeps just the target of the
 * latest notice, and a click on a tray message emits activated with it.
 */
#include "gui/notices/desktop_notices.hpp"

#include "gui/tray.hpp"

#if defined(ORVELLA_FREEDESKTOP_NOTICES)
#include "gui/notices/freedesktop_notices.hpp"
#endif

namespace orvella::gui {
namespace {

QString text_of(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

// A kind without a case of its own leads to the creators tab, so the result is always a valid
// target.
NoticeTarget notice_target(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::recording_saved:
        return NoticeTarget::recordings;
    case NoticeKind::recording_failed:
        return NoticeTarget::logs;  // the log says why
    case NoticeKind::live_started:
    case NoticeKind::checks_blocked:
    case NoticeKind::low_disk_space:  // the creator's status tooltip says how much is free
    case NoticeKind::test:
        break;
    }
    return NoticeTarget::creators;
}

const char* target_tab(NoticeTarget target)
{
    switch (target) {
    case NoticeTarget::recordings:
        return "recordings";
    case NoticeTarget::logs:
        return "logs";
    case NoticeTarget::creators:
        break;
    }
    return "creators";
}

TrayNotices::TrayNotices(QObject* parent, Tray* tray) : DesktopNotices(parent), tray_(tray)
{
    if (tray_ != nullptr) {
        // last_ is read when the click arrives, not when connecting: after a recording_failed
        // notice, the click emits logs.
        connect(tray_, &Tray::message_clicked, this, [this] { Q_EMIT activated(last_); });
    }
}

void TrayNotices::show(const Notice& notice)
{
    if (tray_ == nullptr) {
        return;
    }
    // The platforms' own notifications show plain text.
    last_ = notice_target(notice.kind);
    // last_ is set before the message goes out, so a click on it already finds the right target.
    tray_->say(text_of(notice_summary(notice)), text_of(notice_body(notice)));
}

DesktopNotices* make_desktop_notices(QObject* parent, Tray* tray)
{
#if defined(ORVELLA_FREEDESKTOP_NOTICES)
    (void)tray;
    return new FreedesktopNotices(parent, QDBusConnection::sessionBus());
#else
    return new TrayNotices(parent, tray);
#endif
}

}  // namespace orvella::gui
