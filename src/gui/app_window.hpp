#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/app_services.hpp"
#include "core/base/result.hpp"
#include "core/monitor/monitor.hpp"
#include "core/monitor/monitor_control.hpp"
#include "core/services/binaries.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "gui/background.hpp"
#include "gui/screens/splash_services.hpp"
#include "gui/screens/update_dialog.hpp"

class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace orvella {
class CrossProcessSync;
enum class DataFile;
class InstanceLock;
}  // namespace orvella

namespace orvella::gui {

class Screen;
class SplashScreen;

struct TabSpec {
    const char* key;
    const char* label;
};

// The tabs in the order of the navigation bar.
inline constexpr std::array<TabSpec, 4> TABS{{
    {"creators", "Creators"},
    {"recordings", "Recordings"},
    {"logs", "Logs"},
    {"settings", "Settings"},
}};

// "Orvella  ·  v1.0.0".
QString window_title();

// The shutdown question for `active` recordings in progress.
QString quit_question(int active);

// Builds the services over the data folder, once the window holds it (see
// App::start). The executable decides what is built; the window decides when.
using BuildServices = std::function<Result<AppServices>(const std::filesystem::path& data_dir)>;

// What the window does besides its services; tests and tools replace single
// entries, anything left empty is the application's own.
struct AppHooks {
    // What start-up and shutdown drive; the monitor service unless replaced.
    std::function<std::unique_ptr<MonitorControl>(MonitorService&)> monitor_control;
    std::function<SplashServices()> splash_services;
    // Ends the tools still running when the shutdown wait has run out (a
    // remux, say); gives how many were running. Every child of this process
    // unless replaced.
    std::function<int(std::chrono::milliseconds grace)> end_leftover_children;
    // One screen per tab key, created in the content area.
    std::function<Screen*(const QString& key, QWidget* area)> make_screen;
    OpenUrl open_url;
    // Whether the desktop has a system tray; QSystemTrayIcon's answer unless replaced.
    std::function<bool()> tray_available;
    // The desktop notifications; the platform's unless replaced.
    MakeNotices make_notices;
    // Whether ffmpeg can be found; checked once the main view is up.
    std::function<binaries::DependencyCheck()> check_tools;
};

// The line the Creators screen shows when ffmpeg cannot be found.
QString missing_tools_warning(config::Os os);

// The root window: holds the services for the life of the process, shows the
// splash and then the main view, and runs the shutdown sequence on close.
class App final : public QWidget {
    Q_OBJECT
public:
    // Start-up up to the window's look: logging set up, title, size, icon.
    explicit App(BuildServices build_services, AppHooks hooks = {});
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The rest of start-up: data folder, the one-copy lock on it, services,
    // content container, splash. Fails when the data folder cannot be
    // created, with `std::errc::device_or_resource_busy` when another running
    // copy uses it, and when the services cannot be built.
    [[nodiscard]] Status start();

    void show_splash();
    // The splash's ready callback: the update prompt first when one is offered.
    void _after_splash(const UpdateInfo& info);
    // Replaces the splash with the main view, once, and starts the monitor.
    void show_main();
    void _show_tab(const QString& key);
    // The close hook: the quit question, then the shutdown sequence.
    void _on_close();
    // The shutdown sequence without the question, as when the system asks the
    // program to end (`reason` names the request in the log). Open dialogs are
    // dismissed first; an open quit question counts as answered "Quit".
    void quit_without_asking(const char* reason);
    // Lets the data folder go for the next copy; the process ends without
    // destroying the window, so the lock would otherwise stay behind.
    void release_instance_lock();
    // Brings the window back from the tray (or from behind others).
    void show_window();

    [[nodiscard]] QString active_tab() const { return active_tab_; }
    [[nodiscard]] Screen* screen(const QString& key) const;
    [[nodiscard]] QPushButton* nav_button(const QString& key) const;
    [[nodiscard]] QWidget* nav_bar() const { return nav_bar_; }
    [[nodiscard]] QWidget* content_area() const { return content_area_; }
    [[nodiscard]] SplashScreen* splash() const;
    [[nodiscard]] UpdateDialog* update_dialog() const { return update_dialog_; }
    [[nodiscard]] bool main_view_built() const { return main_built_; }
    [[nodiscard]] MonitorControl* monitor() const { return monitor_.get(); }
    // Null until start() has built them.
    [[nodiscard]] MonitorService* monitor_service() const { return services_.monitor.get(); }
    [[nodiscard]] SettingsStore* settings_store() const { return services_.settings.get(); }
    [[nodiscard]] CreatorStore* creator_store() const { return services_.creators.get(); }
    [[nodiscard]] RecordingStore* recording_store() const { return services_.recordings.get(); }
    [[nodiscard]] Notifier* notifier() const { return services_.notifier.get(); }
    // Null until the main view is built.
    [[nodiscard]] Background* background() const { return background_; }
    [[nodiscard]] WindowStateStore* window_state() const { return window_state_.get(); }

Q_SIGNALS:
    // Shutdown has finished: the window is gone and the event loop may end.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void replace_content(QWidget* content);
    // A data file changed, by a command of orvella-headless say: the screens
    // that show it read it again.
    void on_outside_change(DataFile changed);
    // Shutdown from the monitor's stop on: recordings stopped and waited for,
    // then the window goes.
    void shut_down();
    QWidget* build_nav_bar(QWidget* parent);
    Screen* make_screen(const QString& key, QWidget* area);
    void set_tab_look(QPushButton* button, bool active);
    void hide_to_tray();
    void find_creator();
    void check_tools();

    BuildServices build_services_;
    AppHooks hooks_;
    std::unique_ptr<InstanceLock> instance_lock_;
    AppServices services_;
    std::unique_ptr<MonitorControl> monitor_;
    // Started with the monitor: the status file for other processes, and
    // the watch for their changes.
    std::unique_ptr<CrossProcessSync> cross_process_;
    std::shared_ptr<WindowStateStore> window_state_;
    Background* background_ = nullptr;
    QWidget* container_ = nullptr;
    QVBoxLayout* container_layout_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<UpdateDialog> update_dialog_;
    QWidget* nav_bar_ = nullptr;
    QWidget* content_area_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    std::map<QString, QPushButton*> nav_buttons_;
    std::map<QString, Screen*> screens_;
    QString active_tab_;
    bool main_built_ = false;
    bool tray_available_ = false;
    bool closing_ = false;
    bool quitting_ = false;        // the quit was confirmed: nothing may start any more
    bool quit_requested_ = false;  // the system asked the program to end
    bool closed_ = false;
};

// The program: theme, window, start-up with the services `build_services`
// gives, event loop. Ends the process when the window is gone, without
// waiting for background threads.
int run(int argc, char** argv, BuildServices build_services);

}  // namespace orvella::gui
