/*
 * Shows notices through the desktop's notification service over D-Bus, without waiting for its
 * replies. The constructor subscribes to the service's signals and then asks for its capabilities,
 * which decide whether bodies are escaped. Each notice sent gets its id only with the reply, and
 * shown_ then maps that id to the tab a click should open. The action signal looks the id up
 * there, and the closed signal removes it.
 */
#include "gui/notices/freedesktop_notices.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

#include "core/services/logging.hpp"

namespace orvella::gui {
namespace {

constexpr std::size_t MAX_REMEMBERED = 100;

QString text_of(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Only builds the message; nothing is sent until it is passed to asyncCall.
QDBusMessage method_call(const char* name)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(NOTIFICATIONS_SERVICE),
                                          QString::fromLatin1(NOTIFICATIONS_PATH),
                                          QString::fromLatin1(NOTIFICATIONS_INTERFACE), QString::fromLatin1(name));
}

}  // namespace

// A service that reads markup gets "Q&A" as "Q&amp;A" and displays the original text. One that
// does not would show the escape itself, so it gets the text unchanged.
QString notice_body_text(const QString& plain, bool service_reads_markup)
{
    // toHtmlEscaped covers <, >, & and ", which is all the body markup
    // (b, i, u, a, img) can be made of.
    return service_reads_markup ? plain.toHtmlEscaped() : plain;
}

FreedesktopNotices::FreedesktopNotices(QObject* parent, QDBusConnection bus) : DesktopNotices(parent), bus_(bus)
{
    if (!bus_.isConnected()) {
        report_failure(QStringLiteral("there is no session bus"));
        return;
    }
    // Any sender: the ids tell our notices apart, and naming the service
    // would make Qt ask the bus for its owner while the window waits.
    const QString path = QString::fromLatin1(NOTIFICATIONS_PATH);
    const QString interface = QString::fromLatin1(NOTIFICATIONS_INTERFACE);
    // The slots are matched by their signature text at run time, so their parameter types must
    // stay in step with the signal's arguments (uint, string); a mismatch still compiles.
    bus_.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(on_action_invoked(uint, QString)));
    bus_.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(on_notification_closed(uint, uint)));
    ask_capabilities();
}

void FreedesktopNotices::ask_capabilities()
{
    // The watcher is a child of this object, so an unanswered call goes away with it. A notice
    // shown before the reply uses reads_markup_ as it stands at that moment.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(method_call("GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError()) {
            report_failure(reply.error().message());
            return;
        }
        capabilities_known_ = true;
        reads_markup_ = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void FreedesktopNotices::show(const Notice& notice)
{
    if (!bus_.isConnected()) {
        return;
    }
    const NoticeTarget target = notice_target(notice.kind);
    // The desktop entry gives the notice the application's icon and name.
    QVariantMap hints;
    if (const QString entry = QGuiApplication::desktopFileName(); !entry.isEmpty()) {
        hints.insert(QStringLiteral("desktop-entry"), entry);
    }
    QDBusMessage call = method_call("Notify");
    call << QStringLiteral("Orvella")                                       // app_name
         << uint(0)                                                         // replaces_id
         << QString()                                                       // app_icon
         << text_of(notice_summary(notice))                                 // summary: plain text
         << notice_body_text(text_of(notice_body(notice)), reads_markup_)   // body
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")}  // actions
         << hints                                                           // hints
         << int(-1);                                                        // the service's own time-out
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    // The target is captured now because the id that it will be stored under is not known until
    // the service replies.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, target](QDBusPendingCallWatcher* pending) {
        pending->deleteLater();
        const QDBusPendingReply<uint> reply = *pending;
        if (reply.isError()) {
            report_failure(reply.error().message());
            return;
        }
        shown_[reply.value()] = target;
        // A service that never says a notice closed must not make this grow for days.
        while (shown_.size() > MAX_REMEMBERED) {
            // Runs after the insert, so the 101st entry brings the map back to 100. A click on a
            // notice whose entry was dropped is ignored.
            shown_.erase(shown_.begin());
        }
    });
}

void FreedesktopNotices::on_action_invoked(uint id, const QString& action_key)
{
    const auto found = shown_.find(id);
    // Signals are accepted from any sender, so ids of other programs' notices arrive here too and
    // are dropped. "default" is the key sent with Notify, paired there with the label "Open".
    if (found == shown_.end() || action_key != QStringLiteral("default")) {
        return;
    }
    Q_EMIT activated(found->second);
}

void FreedesktopNotices::on_notification_closed(uint id, uint /*reason*/)
{
    // Erasing an id that is not in the map does nothing, so closed signals for other programs'
    // notices are harmless.
    shown_.erase(id);
}

void FreedesktopNotices::report_failure(const QString& message)
{
    // The constructor, the capabilities reply and each Notify reply all report here, so a desktop
    // without a service logs one warning instead of one per notice. Later failures stay silent
    // even if their cause differs.
    if (failure_logged_) {
        return;
    }
    failure_logged_ = true;
    logging::get_logger("notifications")->warn("Desktop notifications are not available: {}", message.toStdString());
}

}  // namespace orvella::gui
