// Renders the start-up splash, the update prompt, the two dialogs, the main
// window and its Logs and Settings tabs into PNG files, as a person sees them
// on screen. scripts/screenshots runs it under a virtual X display with a
// window manager.

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "core/app_services.hpp"
#include "core/base/config.hpp"
#include "core/services/credentials.hpp"
#include "core/services/logging.hpp"
#include "core/services/settings.hpp"
#include "gui/app_window.hpp"
#include "gui/dialogs.hpp"
#include "gui/screens/screen.hpp"
#include "gui/screens/settings_screen.hpp"
#include "gui/screens/splash.hpp"
#include "gui/screens/update_dialog.hpp"
#include "gui/theme.hpp"
#include "gui/tray.hpp"
#include "gui/widgets/scrollable_panel.hpp"
#include "screenshot_data.hpp"

namespace {

using namespace orvella;
using namespace orvella::gui;

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

bool wait_for(const std::function<bool()>& done, int timeout_ms = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    settle(400);  // let the window system map and paint
    return true;
}

// The window's frame as it stands on the screen, dialogs included.
bool save_shot(const QWidget& window, const QString& path)
{
    const QRect frame = window.frameGeometry();
    const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const bool saved = !shot.isNull() && shot.save(path);
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// Keeps the installer at a fixed point until the splash has been pictured.
struct Hold {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;

    void wait()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return released; });
    }
    void release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

SplashServices picture_services(Hold& hold)
{
    SplashServices services;
    services.tools_present = []() -> Result<bool> { return false; };
    services.install_tools = [&hold](const InstallProgress& progress) {
        progress(0.62, "Downloading ffmpeg\u2026 24.1 MB of 38.9 MB");
        hold.wait();
        return InstallOutcome{true, std::nullopt};
    };
    services.report_install_ping = [] {};
    services.check_update = [](std::string_view current) {
        UpdateInfo info;
        info.update_available = true;
        info.current_version = std::string(current);
        info.latest_version = "1.1.0";
        info.download_url = "https://orvella.app/download";
        info.message = "Version 1.1.0 records several creators more smoothly and starts faster.";
        return info;
    };
    return services;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    // A data folder of its own, so the pictures never touch the user's lists.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());

    // The list screens are pictured with a library in every state.
    if (auto data = config::get_app_data_dir()) {
        pictures::write_library(data.value());
    }

    QApplication application(argc, argv);
    apply_theme(application);

    pictures::PictureMonitor monitor;
    Hold hold;
    AppHooks hooks;
    hooks.splash_services = [&hold] { return picture_services(hold); };
    hooks.open_url = [](const QUrl&) { return true; };
    // The tray menu is pictured whether or not the virtual display has a tray.
    hooks.tray_available = [] { return true; };
    const auto build = [&monitor](const std::filesystem::path& data_dir) {
        AppServicesOptions options;
        options.data_dir = data_dir;
        // No desktop keyring under the virtual display: keep the proxy password in memory.
        options.credentials = std::make_shared<MemoryCredentialStore>();
        options.make_live_check = monitor.live_checks();
        options.make_recorder = monitor.recorders();
        // The pictured address is saved but never posted to.
        options.notification_post = [](std::string_view, const Json&) -> Status { return Ok{}; };
        return build_app_services(std::move(options));
    };
    App window(build, std::move(hooks));
    if (auto started = window.start(); !started) {
        std::fprintf(stderr, "start-up failed: %s\n", started.error().message.c_str());
        return 1;
    }
    window.move(90, 40);
    window.show();

    int failures = 0;
    const auto shot = [&](const QString& name) {
        failures += save_shot(window, out + QLatin1Char('/') + name) ? 0 : 1;
    };

    wait_for(
        [&] { return window.splash() != nullptr && window.splash()->status_text().startsWith(u"Downloading ffmpeg"); });
    shot(QStringLiteral("splash.png"));
    hold.release();

    wait_for([&] { return window.update_dialog() != nullptr && window.update_dialog()->isVisible(); });
    shot(QStringLiteral("update_prompt.png"));
    window.update_dialog()->findChild<QPushButton*>(QStringLiteral("continue"))->click();

    wait_for([&] { return window.main_view_built(); });
    shot(QStringLiteral("main_window.png"));

    // The first pass finds the live creators; one of them is being stopped.
    MonitorService& service = *window.monitor_service();
    wait_for([&] { return service.active_recording_count() == static_cast<int>(pictures::LIVE_CREATORS.size()); });
    for (const auto& creator : window.creator_store()->list().value_or({})) {
        if (text_field(creator, "username") == pictures::STOPPING_CREATOR) {
            service.stop_recording(text_field(creator, "id"));
        }
    }
    settle(600);
    shot(QStringLiteral("creators.png"));
    window._show_tab(QStringLiteral("recordings"));
    settle(600);
    shot(QStringLiteral("recordings.png"));
    window._show_tab(QStringLiteral("creators"));

    QTimer::singleShot(900, &window, [&] {
        shot(QStringLiteral("confirm_dialog.png"));
        QApplication::activeModalWidget()->close();
    });
    ask_confirm(&window, QStringLiteral("Quit"), quit_question(1),
                ConfirmOptions().text(QStringLiteral("Quit")).color(qhex(COLORS["accent"])));

    QTimer::singleShot(900, &window, [&] {
        shot(QStringLiteral("alert_dialog.png"));
        QApplication::activeModalWidget()->close();
    });
    show_alert(&window, QStringLiteral("Nothing selected"),
               QStringLiteral("Nothing is selected. Select one or more creators first."));

    // The Logs tab: the lines of a short working session.
    const auto monitor_log = logging::get_logger("monitor");
    const auto probe_log = logging::get_logger("live_probe");
    monitor_log->info("Monitor service started, checking every 60 seconds");
    for (int pass = 0; pass < 3; ++pass) {
        for (const char* creator : {"lunawaves", "the.cooking.duo", "nightrider_88", "mika.draws"}) {
            monitor_log->info("Checking {} for a livestream", creator);
        }
    }
    probe_log->warn("Live check for the.cooking.duo failed: HTTP 429 from the live page, trying again next pass");
    monitor_log->info("nightrider_88 is live: recording to tiktok_nightrider_88_20260315_204512.mp4");
    logging::get_logger("recorder")->info("Recording saved: tiktok_nightrider_88_20260315_204512.mp4 (41m 07s)");
    window._show_tab(QStringLiteral("logs"));
    settle(600);
    shot(QStringLiteral("logs.png"));

    // Settings, top, then the proxy card after a save.
    window._show_tab(QStringLiteral("settings"));
    settle(600);
    shot(QStringLiteral("settings.png"));
    if (auto* settings = qobject_cast<SettingsScreen*>(window.screen(QStringLiteral("settings")))) {
        const SettingsWidgets& w = settings->widgets();
        w.interval_menu->setCurrentText(QStringLiteral("2 minutes"));
        Q_EMIT w.interval_menu->activated(w.interval_menu->currentIndex());
        w.proxy_enabled->setChecked(true);
        w.proxy_type->setCurrentText(QStringLiteral("socks5"));
        w.proxy_host->setText(QStringLiteral("127.0.0.1"));
        w.proxy_port->setText(QStringLiteral("1080"));
        w.proxy_username->setText(QStringLiteral("ann"));
        w.proxy_password->setText(QStringLiteral("correct horse"));
        w.save_proxy->click();
        settle(200);
        w.panel->move_view_to(1.0);
        settle(600);
        shot(QStringLiteral("settings_proxy.png"));
    }

    // The card of keeping footage: parts, joining and the free-space floor.
    if (auto* settings = qobject_cast<SettingsScreen*>(window.screen(QStringLiteral("settings")))) {
        const SettingsWidgets& w = settings->widgets();
        if (QWidget* card = w.join_parts != nullptr ? w.join_parts->parentWidget() : nullptr) {
            w.panel->bring_into_view(card);
            settle(600);
            shot(QStringLiteral("settings_footage.png"));
        }
    }

    // The card of running in the background and notifications, with an address saved.
    if (auto* settings = qobject_cast<SettingsScreen*>(window.screen(QStringLiteral("settings")))) {
        const NotificationCard::Widgets& n = settings->notification_card()->widgets();
        n.url->setText(QStringLiteral("https://ntfy.sh/orvella-alerts-4f9k2"));
        n.save_url->click();
        settings->widgets().panel->bring_into_view(n.card);
        settle(600);
        shot(QStringLiteral("settings_notifications.png"));
    }

    // The tray icon's menu, opened beside the window.
    if (Tray* tray = window.background() != nullptr ? window.background()->tray() : nullptr) {
        tray->menu()->popup(window.geometry().topRight() + QPoint(-220, 80));
        settle(400);
        failures += save_shot(*tray->menu(), out + QStringLiteral("/tray_menu.png")) ? 0 : 1;
        tray->menu()->hide();
    }

    monitor.release();
    (void)service.wait_until_recordings_done(5.0);
    return failures == 0 ? 0 : 1;
}
