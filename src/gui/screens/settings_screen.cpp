/*
 * Runs the Settings screen: it fills the boxes from the settings store, writes changes back and
 * tells the monitor about those that affect running checks. Construction loads everything except
 * the proxy password, and each on_show loads again with it. The folder, interval and ceiling
 * handlers write to the store first and notify the monitor, which may be null, only after the
 * write succeeded. Saving and testing a proxy share the same reading and checking of the typed
 * fields. One flag, box_holds_stored_password_, lets both tell a password the user emptied from
 * one that was never shown.
 */
#include "gui/screens/settings_screen.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/config.hpp"
#include "core/services/logging.hpp"
#include "core/services/settings.hpp"
#include "gui/theme.hpp"
#include "gui/ui_task.hpp"
#include "gui/widgets/scrollable_panel.hpp"

namespace orvella::gui {
namespace {

// Said both when there is no keyring and when it refuses (a locked keyring
// whose unlock was declined).
const QString KEYRING_NOTE =
    QStringLiteral("The system keyring did not take the password, so it is kept for this session only.");
// Goes with an emptied password box, while KEYRING_NOTE goes with a newly typed password.
const QString KEYRING_REMOVE_NOTE = QStringLiteral(
    "The old password could not be removed from the system keyring, so it may be used again after a restart.");

std::shared_ptr<spdlog::logger> logger()
{
    return logging::get_logger("settings_screen");
}

// Passes the length explicitly because a string_view need not end in a null character.
QString text_of(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Counterpart of path_of. Outside Windows a path is plain bytes, so Qt's file name decoding is
// used here and its encoding there, which keeps the two directions matched.
QString path_text(const std::filesystem::path& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

std::filesystem::path path_of(const QString& text)
{
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

// A backslash counts only on Windows; elsewhere it is an ordinary character in a file name.
bool is_separator(QChar c)
{
#ifdef _WIN32
    return c == u'/' || c == u'\\';
#else
    return c == u'/';
#endif
}

// A leading "~" (alone or before a separator) is the user's home folder.
std::filesystem::path expand_tilde(const QString& text, const std::filesystem::path& home)
{
    if (text == QStringLiteral("~")) {
        return home;
    }
    if (text.size() >= 2 && text.front() == u'~' && is_separator(text.at(1))) {
        // Joined as a relative part: "~//x" must not become "/x".
        qsizetype start = 2;
        // For "~//x" start moves from 2 to 3, leaving "x" and giving home/x. With "/x" left over,
        // the path operator would drop home, since an absolute right side replaces the left.
        while (start < text.size() && is_separator(text.at(start))) {
            ++start;
        }
        return home / path_of(text.mid(start));
    }
    // Anything else is taken literally, including "~name/x", where no separator follows the tilde.
    return path_of(text);
}

// Accepts only ASCII 0 to 9, so signs, spaces and digits of other scripts fail. An empty text
// passes, so callers must rule that out first.
bool all_decimal_digits(const QString& text)
{
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Entries are ordered by seconds, and a repeated number of seconds keeps its first label.
const std::map<int, QString>& interval_labels()
{
    static const std::map<int, QString> labels = [] {
        std::map<int, QString> table;
        for (const auto& [seconds, label] : config::POLL_INTERVAL_OPTIONS) {
            table.emplace(seconds, text_of(label));
        }
        return table;
    }();
    return labels;
}

// Reverse lookup by exact text, so the menu has to show the labels of interval_labels() unchanged.
// A label not in the table gives nullopt.
std::optional<int> interval_seconds(const QString& label)
{
    for (const auto& [seconds, text] : interval_labels()) {
        if (text == label) {
            return seconds;
        }
    }
    return std::nullopt;
}

SettingsScreen::SettingsScreen(QWidget* parent, std::shared_ptr<SettingsStore> store,
                               std::shared_ptr<SettingsMonitor> monitor, SettingsScreenHooks hooks)
    : Screen(parent), store_(std::move(store)), monitor_(std::move(monitor)), hooks_(std::move(hooks))
{
    // Hooks left empty get the real implementation here, so the handlers can call these three
    // without testing them first.
    if (!hooks_.choose_folder) {
        hooks_.choose_folder = [](QWidget* owner, const QString& title, const QString& start) {
            return QFileDialog::getExistingDirectory(owner, title, start);
        };
    }
    if (!hooks_.open_url) {
        hooks_.open_url = open_in_browser;
    }
    if (!hooks_.fetch_site) {
        hooks_.fetch_site = live_check_fetch();
    }

    // The widgets must exist before the notification card, the connections and load_all, which all
    // reach through w_.
    w_ = build_settings_cards(this, text_of(config::support_email()));
    notification_card_ = new NotificationCard(this, w_.column, w_.panel->body(), store_, hooks_.tray_available,
                                              hooks_.send_test ? hooks_.send_test : SendTestNotice(send_test_notice));
    // Contact & support stays the last card.
    w_.column->removeWidget(w_.contact_card);
    // The notification card was given the same column, so taking the contact card out and adding
    // it again puts it after that card.
    w_.column->addWidget(w_.contact_card);
    connect(w_.browse, &QPushButton::clicked, this, [this] { _browse(); });
    connect(w_.save_folder, &QPushButton::clicked, this, [this] { _save_folder(); });
    connect(w_.use_default, &QPushButton::clicked, this, [this] { _use_default(); });
    // `activated` also fires when the label already shown is picked again.
    connect(w_.interval_menu, &QComboBox::activated, this,
            [this](int index) { _on_poll_interval_change(w_.interval_menu->itemText(index)); });
    // Saved when the user is done with the box, not at every arrow click.
    connect(w_.request_ceiling, &QSpinBox::editingFinished, this,
            [this] { _on_request_ceiling_change(w_.request_ceiling->value()); });
    connect(w_.save_proxy, &QPushButton::clicked, this, [this] { _save_proxy(); });
    connect(w_.test_proxy, &QPushButton::clicked, this, [this] { _test_proxy(); });
    connect(w_.email_support, &QPushButton::clicked, this, [this] { _email_support(); });

    // Reads the proxy settings without the password, so box_holds_stored_password_ stays false
    // until on_show loads the rest.
    load_all(Password::skip);
    // The panel is the timer's context object, so the call is dropped if the panel is destroyed
    // before the timer fires.
    QTimer::singleShot(50, w_.panel, [panel = w_.panel] { panel->force_paint(); });
}

// Reloads every box from the store, so text typed but not saved is replaced when the screen is
// shown again.
void SettingsScreen::on_show()
{
    load_all(Password::load);
    // Content embedded in a scroll area can stay undrawn after a tab switch on macOS.
    QTimer::singleShot(20, w_.panel, [panel = w_.panel] { panel->force_paint(); });
    QTimer::singleShot(100, w_.panel, [panel = w_.panel] { panel->force_paint(); });
}

void SettingsScreen::show_status(const QString& text, std::string_view color)
{
    set_status_line(w_.status, text, color);
    // The line sits at the foot of the Proxy card; the folder's messages
    // would land below the fold.
    w_.panel->bring_into_view(w_.status);
}

void SettingsScreen::load_folder()
{
    auto folder = store_->get_recordings_dir();
    if (folder) {
        w_.folder_entry->setText(path_text(folder.value()));
        return;
    }
    // The stored folder cannot be created (a removed drive, say): show it as
    // stored, so that the user sees which one and can choose another.
    logger()->warn("The recordings folder cannot be used: {}", folder.error().message);
    QString stored;
    if (auto settings = store_->load(); settings) {
        const auto found = settings.value().find("recordings_dir");
        if (found != settings.value().end() && found->is_string()) {
            stored = QString::fromStdString(found->get<std::string>());
        }
    }
    // Stays empty when the settings cannot be loaded either, or when the entry is missing or not a
    // string.
    w_.folder_entry->setText(stored);
}

// Setting the widgets from code does not set off the save handlers: QComboBox emits activated, and
// QSpinBox editingFinished, only for user actions.
void SettingsScreen::load_all(Password password)
{
    load_folder();

    // A stored interval without a label shows the default one. The default must itself be in the
    // table, because at() throws for a missing key.
    const auto labels = interval_labels();
    const auto label = labels.find(store_->get_poll_interval_seconds());
    w_.interval_menu->setCurrentText(label != labels.end() ? label->second
                                                           : labels.at(config::DEFAULT_POLL_INTERVAL_SECONDS));
    w_.request_ceiling->setValue(store_->get_max_requests_per_second());

    const bool with_password = password == Password::load;
    const ProxySettings proxy = with_password ? store_->get_proxy() : store_->get_proxy_without_password();
    w_.proxy_enabled->setChecked(proxy.enabled);
    const QString scheme = QString::fromStdString(proxy.scheme);
    // An unlisted scheme is replaced by "http" explicitly, since setting an unknown text would
    // leave a fixed list on its previous choice.
    w_.proxy_type->setCurrentText(w_.proxy_type->findText(scheme) >= 0 ? scheme : QStringLiteral("http"));
    w_.proxy_host->setText(QString::fromStdString(proxy.host));
    w_.proxy_port->setText(QString::fromStdString(proxy.port));
    w_.proxy_username->setText(QString::fromStdString(proxy.username));
    w_.proxy_password->setText(QString::fromStdString(proxy.password));
    // True only if a non-empty password was really read and placed in the box. An empty box with
    // this flag set therefore means the user cleared it.
    box_holds_stored_password_ = with_password && !proxy.password_unreadable && !proxy.password.empty();

    notification_card_->load();
    w_.panel->sync();
}

// Only fills the entry; nothing is stored until the folder is saved. The dialog starts at the
// typed folder, or at the default one if the entry is blank.
void SettingsScreen::_browse()
{
    std::filesystem::path start;
    const QString typed = w_.folder_entry->text().trimmed();
    if (!typed.isEmpty()) {
        start = expand_tilde(typed, config::home_dir());
    } else if (auto folder = config::get_default_recordings_dir(); folder) {
        start = folder.value();
    }
    std::error_code ec;
    // Falls back to home when no start was found or the typed folder does not exist. The
    // error_code overload reports a failed lookup as false instead of throwing.
    if (start.empty() || !std::filesystem::is_directory(start, ec)) {
        start = config::home_dir();
    }
    const QString chosen = hooks_.choose_folder(window(), QStringLiteral("Choose recordings folder"), path_text(start));
    // An empty result means the dialog was cancelled, so the entry keeps its text.
    if (!chosen.isEmpty()) {
        w_.folder_entry->setText(chosen);
    }
}

void SettingsScreen::_save_folder()
{
    const QString typed = w_.folder_entry->text().trimmed();
    if (typed.isEmpty()) {
        show_status(QStringLiteral("Choose a folder or use the default."), COLORS["danger"]);
        return;
    }
    const std::filesystem::path chosen = expand_tilde(typed, config::home_dir());
    const auto fail = [this](const Error& error) {
        show_status(QStringLiteral("Could not use that folder: ") + QString::fromStdString(error.message),
                    COLORS["danger"]);
    };
    // The folder is created before it is stored, so one that cannot be made never replaces the
    // current setting.
    if (auto made = config::ensure_dir(chosen); !made) {
        fail(made.error());
        return;
    }
    if (auto stored = store_->set_recordings_dir(chosen); !stored) {
        fail(stored.error());
        return;
    }
    // Done only after the store has the new folder, because the monitor takes its folder from the
    // settings again from here on.
    if (monitor_) {
        monitor_->clear_recordings_dir_override();
    }
    show_status(QStringLiteral("Saved folder: ") + path_text(chosen), COLORS["success"]);
    // Shows the folder as stored: absolute, links resolved.
    auto folder = store_->get_recordings_dir();
    if (!folder) {
        fail(folder.error());
        return;
    }
    w_.folder_entry->setText(path_text(folder.value()));
}

void SettingsScreen::_use_default()
{
    // The default is resolved before anything is written, so a failure here leaves the stored
    // choice as it was.
    auto folder = config::get_default_recordings_dir();
    if (!folder) {
        show_status(QStringLiteral("Could not use that folder: ") + QString::fromStdString(folder.error().message),
                    COLORS["danger"]);
        return;
    }
    // Stores nullopt, not the resolved path, so no particular folder is written as the user's
    // choice.
    if (auto stored = store_->set_recordings_dir(std::nullopt); !stored) {
        logger()->warn("Settings could not be saved: {}", stored.error().message);
        show_status(QStringLiteral("Could not save settings: ") + QString::fromStdString(stored.error().message),
                    COLORS["danger"]);
        return;
    }
    if (monitor_) {
        monitor_->clear_recordings_dir_override();
    }
    w_.folder_entry->setText(path_text(folder.value()));
    show_status(QStringLiteral("Using default folder: ") + path_text(folder.value()), COLORS["success"]);
}

void SettingsScreen::_on_poll_interval_change(const QString& label)
{
    const auto seconds = interval_seconds(label);
    if (!seconds) {
        return;
    }
    if (auto stored = store_->set_poll_interval_seconds(Json(*seconds)); !stored) {
        logger()->warn("Settings could not be saved: {}", stored.error().message);
        set_status_line(w_.interval_status,
                        QStringLiteral("Could not save settings: ") + QString::fromStdString(stored.error().message),
                        COLORS["danger"]);
        return;
    }
    if (monitor_) {
        monitor_->set_poll_interval(*seconds);
    }
    set_status_line(w_.interval_status, QStringLiteral("Saved. Live checks every %1.").arg(label.toLower()),
                    COLORS["success"]);
    w_.panel->sync();
}

void SettingsScreen::_on_request_ceiling_change(int requests_per_second)
{
    // editingFinished also fires when the box merely loses focus, so an unchanged value ends here
    // without a write or a "Saved" message.
    if (requests_per_second == store_->get_max_requests_per_second()) {
        return;
    }
    if (auto stored = store_->set_max_requests_per_second(Json(requests_per_second)); !stored) {
        logger()->warn("Settings could not be saved: {}", stored.error().message);
        set_status_line(w_.interval_status,
                        QStringLiteral("Could not save settings: ") + QString::fromStdString(stored.error().message),
                        COLORS["danger"]);
        return;
    }
    // Reads the value back so that the box, the monitor and the message all show what the store
    // reports, even if it differs from the number typed.
    const int saved = store_->get_max_requests_per_second();
    w_.request_ceiling->setValue(saved);
    if (monitor_) {
        monitor_->set_request_ceiling(saved);
    }
    set_status_line(w_.interval_status, QStringLiteral("Saved. Requests to TikTok: at most %1 a second.").arg(saved),
                    COLORS["success"]);
    w_.panel->sync();
}

ProxySettings SettingsScreen::typed_proxy() const
{
    ProxySettings proxy;
    proxy.enabled = w_.proxy_enabled->isChecked();
    proxy.scheme = w_.proxy_type->currentText().toStdString();
    proxy.host = w_.proxy_host->text().toStdString();
    proxy.port = w_.proxy_port->text().toStdString();
    proxy.username = w_.proxy_username->text().toStdString();
    proxy.password = w_.proxy_password->text().toStdString();
    return normalised_proxy(std::move(proxy));
}

// Returns true when the proxy was refused. The reason is already on the status line by then, so
// callers just return.
bool SettingsScreen::refuse_invalid_proxy(const ProxySettings& proxy)
{
    // A switched-off proxy keeps whatever was typed, unchecked.
    if (!proxy.enabled) {
        return false;
    }
    // Must come before the digit check, which accepts an empty port. After it, "8080" passes and
    // "80a" is refused.
    if (proxy.host.empty() || proxy.port.empty()) {
        show_status(QStringLiteral("Host and port are required when proxy is enabled."), COLORS["danger"]);
        return true;
    }
    if (!all_decimal_digits(QString::fromStdString(proxy.port))) {
        show_status(QStringLiteral("Port must be a number."), COLORS["danger"]);
        return true;
    }
    return false;
}

// An empty password box has two meanings. If the stored password had been shown, the user cleared
// it and the save removes it; if not, password_unreadable is set, telling the store that the
// password is unknown, not empty.
void SettingsScreen::_save_proxy()
{
    ProxySettings proxy = typed_proxy();
    if (refuse_invalid_proxy(proxy)) {
        return;
    }
    const bool enabled = proxy.enabled;
    // A box that never showed the stored password says nothing about it.
    proxy.password_unreadable = proxy.password.empty() && !box_holds_stored_password_;
    if (auto saved = store_->set_proxy(proxy); !saved) {
        logger()->warn("Settings could not be saved: {}", saved.error().message);
        show_status(QStringLiteral("Could not save settings: ") + QString::fromStdString(saved.error().message),
                    COLORS["danger"]);
        return;
    }
    // After a successful save the box and the store agree, so the flag follows what was just
    // written.
    box_holds_stored_password_ = !proxy.password.empty();

    const auto url = store_->get_proxy_url();
    QString message = enabled && url ? QStringLiteral("Proxy saved: ") + QString::fromStdString(proxy_display(*url))
                                     : QStringLiteral("Proxy disabled.");
    // Skipped when password_unreadable is set, since that save neither brought a new password nor
    // asked to remove one.
    if (!proxy.password_unreadable && store_->password_storage_unavailable()) {
        // Kept for this session only: a new password, or the removal of the old one.
        if (!message.endsWith(u'.')) {
            message += u'.';
        }
        show_status(message + u' ' + (proxy.password.empty() ? KEYRING_REMOVE_NOTE : KEYRING_NOTE), COLORS["warning"]);
        return;
    }
    show_status(message, COLORS["success"]);
}

void SettingsScreen::_test_proxy()
{
    // One test at a time: the flag is set before the job starts and cleared in finish_proxy_test.
    if (test_running_) {
        return;
    }
    // What is typed is tested, saved or not: trying a proxy before keeping it.
    ProxySettings proxy = typed_proxy();
    if (refuse_invalid_proxy(proxy)) {
        return;
    }
    // Needs a typed username and an empty box that never showed the password. If the user cleared
    // a shown password, the test runs without one. The fetched password goes into this copy only,
    // not into the box.
    if (proxy.enabled && !proxy.username.empty() && proxy.password.empty() && !box_holds_stored_password_) {
        // The box never showed the stored password; the test uses it all the same.
        proxy.password = store_->get_proxy().password;
    }
    const std::string url = config::web_base_url() + "/";
    const std::optional<std::string> proxy_url = proxy_url_of(proxy);
    test_running_ = true;
    set_button_state(w_.test_proxy, u"disabled");
    show_status(QString::fromStdString("Testing " + url +
                                       (proxy_url ? " through " + proxy_display(*proxy_url) : std::string()) +
                                       "\u2026"),
                COLORS["muted"]);
    // The job gets copies of everything it needs, so it reads no widgets and later typing cannot
    // change a running test.
    const bool started = run_then_callback(
        this, [fetch = hooks_.fetch_site, url, proxy_url, proxy] { return check_proxy(fetch, url, proxy_url, proxy); },
        [this](const ProxyCheckReport& report) { finish_proxy_test(report); });
    if (!started) {
        // No callback will come in this case, so the finish is called directly; otherwise the
        // button would stay disabled and test_running_ would block every later test.
        finish_proxy_test(ProxyCheckReport{"Proxy test failed: no thread could be started", COLORS["danger"]});
    }
}

void SettingsScreen::finish_proxy_test(const ProxyCheckReport& report)
{
    test_running_ = false;
    set_button_state(w_.test_proxy, u"normal");
    logger()->info("{}", report.text);
    show_status(QString::fromStdString(report.text), report.color);
}

void SettingsScreen::_email_support()
{
    const QString address = text_of(config::support_email());
    // When the link cannot be opened, the address is shown so that the user can still write to it
    // by hand.
    if (!hooks_.open_url(QUrl(QStringLiteral("mailto:") + address))) {
        show_status(QStringLiteral("No mail program could be opened. Write to ") + address + u'.', COLORS["warning"]);
    }
}

}  // namespace orvella::gui
