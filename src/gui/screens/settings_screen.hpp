#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

#include "gui/screens/notification_card.hpp"
#include "gui/screens/proxy_check.hpp"
#include "gui/screens/screen.hpp"
#include "gui/screens/settings_cards.hpp"
#include "gui/screens/settings_monitor.hpp"
#include "gui/screens/update_dialog.hpp"

namespace orvella {
class SettingsStore;
}

namespace orvella::gui {

// The folder chooser: parent, title, start folder; an empty answer means cancelled.
using ChooseFolder = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;

// The desktop facilities the screen uses; tests replace them.
struct SettingsScreenHooks {
    ChooseFolder choose_folder;   // the system's folder chooser
    OpenUrl open_url;             // the default mail program for "mailto:"
    SiteFetch fetch_site;         // the live check's request path
    SendTestNotice send_test;     // "Send test"; the real webhook post
    bool tray_available = false;  // whether closing can leave Orvella in the tray
};

// Label by seconds and seconds by label, from the nine poll options.
const std::map<int, QString>& interval_labels();
std::optional<int> interval_seconds(const QString& label);

// The user's settings: recordings folder, live-check interval, proxy, and
// the support contact. Keeps no settings of its own: every value is loaded
// from the store when the screen is built and whenever its tab is shown.
class SettingsScreen final : public Screen {
    Q_OBJECT
public:
    SettingsScreen(QWidget* parent, std::shared_ptr<SettingsStore> store, std::shared_ptr<SettingsMonitor> monitor,
                   SettingsScreenHooks hooks = {});
    SettingsScreen(const SettingsScreen&) = delete;
    SettingsScreen& operator=(const SettingsScreen&) = delete;

    void on_show() override;

    void _browse();
    void _save_folder();
    void _use_default();
    void _on_poll_interval_change(const QString& label);
    void _on_request_ceiling_change(int requests_per_second);
    void _save_proxy();
    void _test_proxy();
    void _email_support();

    [[nodiscard]] const SettingsWidgets& widgets() const { return w_; }
    [[nodiscard]] NotificationCard* notification_card() const { return notification_card_; }
    [[nodiscard]] bool proxy_test_running() const { return test_running_; }

private:
    // Without the password until the screen is first shown: the credential
    // store may prompt, and nobody looks at the box before then.
    enum class Password { skip, load };
    void load_all(Password password);
    void load_folder();
    void finish_proxy_test(const ProxyCheckReport& report);
    // The proxy as the Proxy card shows it now, saved or not.
    [[nodiscard]] ProxySettings typed_proxy() const;
    // Shows why a switched-on proxy cannot be used, and says so.
    bool refuse_invalid_proxy(const ProxySettings& proxy);
    void show_status(const QString& text, std::string_view color);

    std::shared_ptr<SettingsStore> store_;
    std::shared_ptr<SettingsMonitor> monitor_;
    SettingsScreenHooks hooks_;
    SettingsWidgets w_;
    NotificationCard* notification_card_ = nullptr;
    bool test_running_ = false;
    // The password box was filled with the stored password (at the last
    // reload, or by the last save). Only then is an emptied box a request to
    // delete it: a box that came up empty (not read yet, unreadable, or a
    // keyring that stayed locked and answered "no entry") deletes nothing.
    bool box_holds_stored_password_ = false;
};

}  // namespace orvella::gui
