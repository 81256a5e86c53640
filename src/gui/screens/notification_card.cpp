/*
 * Builds the settings card for running in the tray and for notifications, and ties its widgets to
 * the settings store. load copies the store into the widgets; in the other direction, a click on a
 * check box writes its one key at once, while the address waits for its own button. A test takes
 * the address as typed, posts it on a worker thread and comes back through a callback on the card.
 * Saving problems and test results share one status line, and test_running_ keeps a second test
 * from starting before the first has ended.
 */
#include "gui/screens/notification_card.hpp"

#include <chrono>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/notify/notice.hpp"
#include "core/notify/notify_settings.hpp"
#include "core/notify/webhook.hpp"
#include "core/services/logging.hpp"
#include "core/services/settings.hpp"
#include "gui/screens/settings_cards.hpp"
#include "gui/theme.hpp"
#include "gui/ui_task.hpp"

namespace orvella::gui {
namespace {

QString text_of(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QCheckBox* make_check(QWidget* parent, QVBoxLayout* card, const QString& text, const char* name)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(ui_font(13));
    style_checkbox(box);
    card->addWidget(box);
    return box;
}

// Whole seconds of the system clock, with the fraction cut off; the clock can jump when the system
// time is changed.
std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Builds the notice at the moment of the call, so it carries the time of sending, and returns when
// the post has ended. That is why _send_test hands it to a worker thread.
Status send_test_notice(const std::string& url)
{
    return webhook::post(url, notice_document(test_notice(now_seconds())));
}

// Widgets are added in the order they appear on the card, since the layout places them one below
// the other. The handlers are connected after all widgets exist, and load comes last to fill them.
NotificationCard::NotificationCard(QObject* parent, QVBoxLayout* column, QWidget* body,
                                   std::shared_ptr<SettingsStore> store, bool tray_available, SendTestNotice send_test)
    : QObject(parent), store_(std::move(store)), tray_available_(tray_available), send_test_(std::move(send_test))
{
    QVBoxLayout* card = add_settings_card(
        column, body, QStringLiteral("notification_card"), QStringLiteral("Background & notifications"),
        QStringLiteral("Orvella can keep watching while its window is closed, and tell you when something happens."));
    QWidget* owner = card->parentWidget();
    // The layout's parent widget is the card itself; it becomes the parent of the widgets made
    // below, so they are destroyed with it.
    w_.card = owner;
    card->addSpacing(12);
    w_.keep_running =
        make_check(owner, card, QStringLiteral("Keep running in the tray when the window is closed"), "keep_running");
    w_.tray_note =
        make_wrapped_label(QStringLiteral("This desktop shows no system tray, so closing the window quits Orvella."),
                           owner, COLORS["muted"]);
    w_.tray_note->setObjectName(QStringLiteral("tray_note"));
    add_wrapped_label(card, w_.tray_note);
    // Note and check box are opposites: without a tray the note is visible and the box disabled,
    // with one the note is hidden and the box can be used.
    w_.tray_note->setVisible(!tray_available_);
    w_.keep_running->setEnabled(tray_available_);

    card->addSpacing(12);
    add_wrapped_label(card, make_wrapped_label(QStringLiteral("Tell me when:"), owner, COLORS["muted"]));
    card->addSpacing(4);
    w_.live_started =
        make_check(owner, card, QStringLiteral("A creator goes live and recording starts"), "notify_live_started");
    w_.recording_saved = make_check(owner, card, QStringLiteral("A recording is saved"), "notify_recording_saved");
    w_.recording_failed = make_check(owner, card, QStringLiteral("A recording fails"), "notify_recording_failed");
    w_.checks_blocked = make_check(owner, card, QStringLiteral("TikTok keeps refusing the live checks of a creator"),
                                   "notify_checks_blocked");

    card->addSpacing(12);
    add_wrapped_label(
        card, make_wrapped_label(QStringLiteral("Notification address (optional): the same moments are sent as JSON "
                                                "to this http or https address, for ntfy, Gotify or any webhook."),
                                 owner, COLORS["muted"]));
    card->addSpacing(6);
    w_.url = make_settings_entry(owner, 34);
    w_.url->setObjectName(QStringLiteral("notification_url"));
    w_.url->setPlaceholderText(QStringLiteral("https://ntfy.sh/your-topic"));
    // The address may hold a token: shown only while it is being edited.
    w_.url->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    card->addWidget(w_.url);
    card->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    w_.save_url = make_settings_button(QStringLiteral("Save address"), owner, 120, 34, true);
    w_.send_test = make_settings_button(QStringLiteral("Send test"), owner, 110, 34, false);
    buttons->addWidget(w_.save_url);
    buttons->addWidget(w_.send_test);
    buttons->addStretch(1);
    card->addLayout(buttons);
    card->addSpacing(8);
    w_.status = make_status_line(owner);
    w_.status->setObjectName(QStringLiteral("notification_status"));
    card->addWidget(w_.status);

    // The boxes use clicked, which Qt sends for a user's action but not for setChecked. With
    // toggled, load would write the settings back to the store while it is still filling the
    // boxes.
    connect(w_.keep_running, &QCheckBox::clicked, this,
            [this] { save_switch(w_.keep_running, std::string(KEEP_RUNNING_IN_TRAY_KEY)); });
    const std::pair<QCheckBox*, NoticeKind> switches[] = {{w_.live_started, NoticeKind::live_started},
                                                          {w_.recording_saved, NoticeKind::recording_saved},
                                                          {w_.recording_failed, NoticeKind::recording_failed},
                                                          {w_.checks_blocked, NoticeKind::checks_blocked}};
    for (const auto& [box, kind] : switches) {
        // The handler outlives the local array, so it captures its own copies of the box pointer
        // and of the key worked out from the notice kind.
        connect(box, &QCheckBox::clicked, this,
                [this, box = box, key = notice_switch_key(kind)] { save_switch(box, key); });
    }
    connect(w_.save_url, &QPushButton::clicked, this, [this] { _save_url(); });
    connect(w_.send_test, &QPushButton::clicked, this, [this] { _send_test(); });
    load();
}

// Replaces whatever is in the address field, so typed text that was not saved is lost.
void NotificationCard::load()
{
    const NotifySettings settings = read_notify_settings(*store_);
    // Without a tray the box is shown unticked even if the stored choice is on. The store itself
    // is not changed here, so the choice shows again once a tray is available.
    w_.keep_running->setChecked(tray_available_ && keep_running_in_tray(*store_));
    w_.live_started->setChecked(settings.live_started);
    w_.recording_saved->setChecked(settings.recording_saved);
    w_.recording_failed->setChecked(settings.recording_failed);
    w_.checks_blocked->setChecked(settings.checks_blocked);
    w_.url->setText(text_of(settings.url));
}

// The box has already changed when the click arrives, so isChecked gives the new value. The change
// holds this one key and names no other setting. Success leaves the status line as it was.
void NotificationCard::save_switch(QCheckBox* box, const std::string& key)
{
    Json change = Json::object();
    change[key] = box->isChecked();
    if (auto saved = store_->update(change); !saved) {
        logging::get_logger("settings_screen")->warn("Settings could not be saved: {}", saved.error().message);
        show_status(QStringLiteral("Could not save settings: ") + text_of(saved.error().message), COLORS["danger"]);
        // Keeps the step back to the old state from being announced by toggled as if it were
        // another choice.
        const QSignalBlocker quiet(box);
        box->setChecked(!box->isChecked());  // shows what holds
    }
}

// Stores the typed address with the surrounding spaces cut off. Each failure returns early and
// leaves the typed text in the field, so it can be corrected and saved again.
void NotificationCard::_save_url()
{
    const std::string url = w_.url->text().trimmed().toStdString();
    // An empty address skips the check, because it is the way to remove a stored one.
    if (!url.empty()) {
        if (auto checked = webhook::check_url(url); !checked) {
            show_status(QStringLiteral("Not saved: ") + text_of(checked.error().message) + u'.', COLORS["danger"]);
            return;
        }
    }
    // The whole settings object is saved, so it is read afresh and only its address replaced.
    // Otherwise switches saved since the card was loaded could be overwritten with old values.
    NotifySettings settings = read_notify_settings(*store_);
    settings.url = url;
    if (auto saved = save_notify_settings(*store_, settings); !saved) {
        logging::get_logger("settings_screen")->warn("Settings could not be saved: {}", saved.error().message);
        show_status(QStringLiteral("Could not save settings: ") + text_of(saved.error().message), COLORS["danger"]);
        return;
    }
    // Puts the trimmed text in the field, so it shows exactly what was stored.
    w_.url->setText(text_of(url));
    show_status(url.empty() ? QStringLiteral("No notification address: nothing is sent.")
                            : QStringLiteral("Notification address saved: ") + text_of(webhook::redacted_url(url)),
                COLORS["success"]);
}

// Checks the address, marks the test as running, starts the worker and reports through finish.
// Nothing is written to the store on the way.
void NotificationCard::_send_test()
{
    if (test_running_) {
        return;
    }
    // What is typed is tried, saved or not, as with "Test proxy".
    const std::string url = w_.url->text().trimmed().toStdString();
    // Unlike _save_url, this makes no exception for an empty address: it goes through the same
    // check as the others.
    if (auto checked = webhook::check_url(url); !checked) {
        show_status(QStringLiteral("Cannot send a test: ") + text_of(checked.error().message) + u'.', COLORS["danger"]);
        return;
    }
    // Set before the worker starts, and undone in finish, the one place that ends a test.
    test_running_ = true;
    set_button_state(w_.send_test, u"disabled");
    const QString shown = text_of(webhook::redacted_url(url));
    show_status(QStringLiteral("Sending a test notification to ") + shown + QStringLiteral("\u2026"), COLORS["muted"]);
    // Serves both the callback and a failed start, so flag and button are reset either way. It
    // holds its own copy of the redacted address, and the message names the one that was tested
    // even if the field has been edited since.
    const auto finish = [this, shown](const Status& sent) {
        test_running_ = false;
        set_button_state(w_.send_test, u"normal");
        if (sent) {
            show_status(QStringLiteral("Test notification sent to ") + shown + u'.', COLORS["success"]);
            return;
        }
        // The error texts of webhook::post are redacted already.
        show_status(QStringLiteral("Test notification to ") + shown + QStringLiteral(" failed: ") +
                        text_of(sent.error().message),
                    COLORS["danger"]);
    };
    const bool started = run_then_callback(
        this,
        [send = send_test_, url]() -> Status {
            try {
                // Calling an empty std::function would throw, so a missing sender is turned into
                // an ordinary error. A standard exception from the sender becomes one too, with
                // its text redacted because it may quote the address.
                return send ? send(url) : Status(Error{"nothing to send with"});
            } catch (const std::exception& e) {
                return Error{webhook::redact(e.what(), url)};
            }
        },
        finish);
    // With no thread running there is no result to wait for. Calling finish here keeps the button
    // from staying disabled and test_running_ from blocking later tests.
    if (!started) {
        finish(Error{"no thread could be started"});
    }
}

void NotificationCard::show_status(const QString& text, std::string_view color)
{
    set_status_line(w_.status, text, color);
}

}  // namespace orvella::gui
