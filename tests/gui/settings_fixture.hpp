#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/services/credentials.hpp"
#include "core/services/settings.hpp"
#include "gui/screens/settings_screen.hpp"
#include "gui/theme.hpp"
#include "gui_support.hpp"
#include "support/temp_home.hpp"

namespace orvella::gui::settings_test {

// Remembers what the screen told the monitor.
class RecordingMonitor final : public SettingsMonitor {
public:
    void set_poll_interval(int seconds) override { intervals.push_back(seconds); }
    void set_request_ceiling(int requests_per_second) override { ceilings.push_back(requests_per_second); }
    void clear_recordings_dir_override() override { ++overrides_cleared; }

    std::vector<int> intervals;
    std::vector<int> ceilings;
    int overrides_cleared = 0;
};

// A desktop without any Secret Service provider.
class UnavailableCredentials final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view /*account*/) override { return refused(); }
    Status set(std::string_view /*account*/, std::string_view /*secret*/) override { return refused(); }
    Status remove(std::string_view /*account*/) override { return refused(); }

private:
    static Error refused()
    {
        return Error{"The name org.freedesktop.secrets was not provided by any .service files",
                     std::make_error_code(std::errc::host_unreachable)};
    }
};

// An in-memory store whose reads fail while `reading_fails` is set, as a
// keyring does while it is briefly unreachable.
class FlakyCredentials final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view account) override
    {
        ++lookups;
        if (reading_fails) {
            return Error{"The keyring did not answer", std::make_error_code(std::errc::timed_out)};
        }
        if (answers_no_entry) {
            return std::optional<std::string>();
        }
        return held.get(account);
    }
    Status set(std::string_view account, std::string_view secret) override { return held.set(account, secret); }
    Status remove(std::string_view account) override
    {
        if (removing_fails) {
            return Error{"The keyring is locked", std::make_error_code(std::errc::permission_denied)};
        }
        return held.remove(account);
    }

    bool reading_fails = false;
    bool answers_no_entry = false;  // as a keyring whose unlock prompt was declined
    bool removing_fails = false;
    int lookups = 0;
    MemoryCredentialStore held;
};

// One home, one store over it, and a Settings screen on top, with the
// folder chooser, the mail link and the proxy test's request under control.
struct SettingsEnv {
    // First: the store's path lies in it.
    test::TempHome home;

    explicit SettingsEnv(std::shared_ptr<CredentialStore> credentials = std::make_shared<MemoryCredentialStore>(),
                         SiteFetch fetch = {})
        : vault(std::move(credentials)),
          store(std::make_shared<SettingsStore>(home.data_dir() / "settings.json", vault)),
          monitor(std::make_shared<RecordingMonitor>())
    {
        SettingsScreenHooks hooks;
        hooks.choose_folder = [this](QWidget* /*owner*/, const QString& title, const QString& start) {
            chooser_title = title;
            chooser_start = start;
            ++chooser_calls;
            return chooser_answer;
        };
        hooks.open_url = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        hooks.fetch_site = std::move(fetch);
        screen = std::make_unique<SettingsScreen>(nullptr, store, monitor, hooks);
        screen->resize(900, 700);
        // As the window does when the tab is opened: the user sees and
        // edits the screen only after this.
        screen->on_show();
    }

    [[nodiscard]] const SettingsWidgets& w() const { return screen->widgets(); }
    [[nodiscard]] std::filesystem::path settings_path() const { return home.data_dir() / "settings.json"; }
    [[nodiscard]] std::string file_text() const { return test::read_file(settings_path()); }
    [[nodiscard]] Json file() const { return Json::parse(file_text()); }
    [[nodiscard]] QString status() const { return w().status->text(); }
    [[nodiscard]] QColor status_color() const
    {
        return w().status->palette().color(QPalette::Active, QPalette::WindowText);
    }
    [[nodiscard]] QString interval_status() const { return w().interval_status->text(); }
    [[nodiscard]] QColor interval_status_color() const
    {
        return w().interval_status->palette().color(QPalette::Active, QPalette::WindowText);
    }

    void type_proxy(bool enabled, const QString& scheme, const QString& host, const QString& port,
                    const QString& username, const QString& password) const
    {
        w().proxy_enabled->setChecked(enabled);
        w().proxy_type->setCurrentText(scheme);
        w().proxy_host->setText(host);
        w().proxy_port->setText(port);
        w().proxy_username->setText(username);
        w().proxy_password->setText(password);
    }
    void save_proxy(bool enabled, const QString& scheme, const QString& host, const QString& port,
                    const QString& username = {}, const QString& password = {}) const
    {
        type_proxy(enabled, scheme, host, port, username, password);
        w().save_proxy->click();
    }
    void save_folder(const QString& text) const
    {
        w().folder_entry->setText(text);
        w().save_folder->click();
    }
    void choose_interval(const QString& label) const
    {
        const int index = w().interval_menu->findText(label);
        w().interval_menu->setCurrentIndex(index);
        Q_EMIT w().interval_menu->activated(index);
    }

    std::shared_ptr<CredentialStore> vault;
    std::shared_ptr<SettingsStore> store;
    std::shared_ptr<RecordingMonitor> monitor;
    std::unique_ptr<SettingsScreen> screen;

    std::vector<QUrl> opened;
    QString chooser_title;
    QString chooser_start;
    QString chooser_answer;
    int chooser_calls = 0;
};

inline QString qtext(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

}  // namespace orvella::gui::settings_test
