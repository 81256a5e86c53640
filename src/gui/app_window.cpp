/*
 * Runs the desktop window from start-up to the end of the process. run creates the App, whose
 * start takes the data folder's lock, builds the services and shows the splash; the splash's
 * callback leads, past a possible update prompt, to show_main, which starts the monitor and builds
 * the tabs. Closing goes through _on_close or quit_without_asking into shut_down, whose closed
 * signal ends the event loop. The flags closing_, quitting_, quit_requested_ and closed_ keep
 * these paths apart, since a dialog's own event loop can re-enter the window while a step is still
 * running.
 */
#include "gui/app_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "core/base/config.hpp"
#include "core/cross_process_sync.hpp"
#include "core/monitor/quit_sequence.hpp"
#include "core/notify/notify_settings.hpp"
#include "core/services/instance_lock.hpp"
#include "core/services/logging.hpp"
#include "core/services/window_state.hpp"
#include "gui/dialogs.hpp"
#include "gui/quit_signals.hpp"
#include "gui/screens/creators.hpp"
#include "gui/screens/list_screen.hpp"
#include "gui/screens/logs_screen.hpp"
#include "gui/screens/placeholder_screen.hpp"
#include "gui/screens/recordings.hpp"
#include "gui/screens/screen.hpp"
#include "gui/screens/settings_screen.hpp"
#include "gui/screens/splash.hpp"
#include "gui/theme.hpp"
#include "gui/ui_post.hpp"
#include "gui/ui_task.hpp"
#include "gui/widgets/card.hpp"
#include "gui/window_icon.hpp"
#include "gui/window_keys.hpp"
#include "gui/window_memory.hpp"

namespace orvella::gui {
namespace {

// How this program names itself in the data folder's lock and status files.
constexpr const char* PROGRAM_NAME = "orvella";

// Takes the length from the view, so the text need not end in a null character.
QString text_of(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A key that is not in TABS becomes its own label, so the caller gets a screen for any key.
Screen* make_placeholder_screen(const QString& key, QWidget* area)
{
    for (const auto& tab : TABS) {
        if (key == QLatin1String(tab.key)) {
            return new PlaceholderScreen(area, QString::fromLatin1(tab.label));
        }
    }
    return new PlaceholderScreen(area, key);
}

void fill_with(QWidget* widget, std::string_view hex)
{
    // A plain QWidget does not paint its palette's Window colour unless this is on.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, qcolor(hex));
    widget->setPalette(palette);
}

}  // namespace

QString window_title()
{
    return text_of(config::APP_DISPLAY_NAME) + QStringLiteral("  \u00b7  v") + text_of(config::APP_VERSION);
}

QString missing_tools_warning(config::Os os)
{
    if (os == config::Os::Linux) {
        return QStringLiteral("ffmpeg was not found, so live streams cannot be recorded. Install it (for example "
                              "\"sudo apt install ffmpeg\") or set FFMPEG_PATH, then restart Orvella.");
    }
    return QStringLiteral("ffmpeg was not found, so live streams cannot be recorded. Restart Orvella to download "
                          "it again, or set FFMPEG_PATH to an ffmpeg program.");
}

// For active = 1 the text says "1 recording", for 2 it says "2 recordings"; zero or less gives the
// short question without a count.
QString quit_question(int active)
{
    if (active <= 0) {
        return QStringLiteral("Quit ") + text_of(config::APP_DISPLAY_NAME) + QStringLiteral("?");
    }
    return QStringLiteral("You have %1 %2 in progress.\n\nQuit anyway? Active recordings will be stopped and saved "
                          "first.")
        .arg(active)
        .arg(active == 1 ? QStringLiteral("recording") : QStringLiteral("recordings"));
}

// Steps whose failure the caller must hear about are left to start(), since a constructor has no
// Status to return.
App::App(BuildServices build_services, AppHooks hooks)
    : build_services_(std::move(build_services)), hooks_(std::move(hooks))
{
    logging::setup_logging();
    setWindowTitle(window_title());
    // The size for a first run; start() restores the remembered geometry later, over this one.
    resize(1100, 720);
    setMinimumSize(820, 560);
    fill_with(this, COLORS["bg"]);
    install_window_icon(this);
}

// Defined here because the header only forward-declares InstanceLock and CrossProcessSync, and
// unique_ptr needs the complete types to delete them.
App::~App() = default;

// Each early return leaves container_ null, which show_splash, show_main and closeEvent read as
// "not started".
Status App::start()
{
    // Without the data folder nothing can be saved.
    auto data_dir = config::get_app_data_dir();
    if (!data_dir) {
        return data_dir.error();
    }
    // Taken before any file in the folder is read: a second copy must not
    // touch the first one's files.
    auto lock = InstanceLock::acquire(data_dir.value(), PROGRAM_NAME);
    if (!lock) {
        return lock.error();
    }
    instance_lock_ = std::move(lock).value();
    // The monitor's thread starts with the main view.
    auto built = build_services_ ? build_services_(data_dir.value()) : Error{"no services to start with"};
    if (!built) {
        // Lets the folder go at once, so that a failed start does not keep out another copy while
        // this window object still exists.
        instance_lock_.reset();
        return built.error();
    }
    services_ = std::move(built).value();
    // The hook may be empty or return null; in both cases the monitor service itself is driven,
    // through a wrapper that refers to the object services_ owns.
    monitor_ = hooks_.monitor_control ? hooks_.monitor_control(*services_.monitor) : nullptr;
    if (!monitor_) {
        monitor_ = std::make_unique<MonitorControlFor<MonitorService>>(*services_.monitor);
    }
    // Shared, because the list screens are handed the same store for their own choices in
    // show_main.
    window_state_ = std::make_shared<WindowStateStore>(services_.data_dir / std::string(WINDOW_STATE_FILE));
    // Before the window is first shown, so that it opens where it was.
    restore_window_geometry(this, window_state_->load());
    // The quit key calls _on_close directly, past closeEvent, so it asks to quit even where
    // closing the window would hide it in the tray.
    install_window_keys(this, WindowKeys{
                                  .show_tab = [this](const QString& key) { _show_tab(key); },
                                  .quit = [this] { _on_close(); },
                                  .find_creator = [this] { find_creator(); },
                              });

    container_ = new QWidget(this);
    container_->setObjectName(QStringLiteral("container"));
    fill_with(container_, COLORS["bg"]);
    auto* window_cell = new QVBoxLayout(this);
    window_cell->setContentsMargins(0, 0, 0, 0);
    window_cell->addWidget(container_);
    container_layout_ = new QVBoxLayout(container_);
    container_layout_->setContentsMargins(0, 0, 0, 0);
    container_layout_->setSpacing(0);

    closing_ = false;
    show_splash();
    return Ok{};
}

// The container holds at most one content widget. Null empties it, as show_main does before it
// builds the tabs and shut_down before it deletes the splash.
void App::replace_content(QWidget* content)
{
    // content_ is a QPointer, so a widget deleted elsewhere reads as null here and is not touched
    // again.
    if (content_ != nullptr) {
        // Deleted later: the splash hands over from inside its own timer.
        container_layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (content != nullptr) {
        container_layout_->addWidget(content);
        content->show();
    }
}

void App::show_splash()
{
    if (container_ == nullptr) {
        return;
    }
    SplashServices services = hooks_.splash_services ? hooks_.splash_services() : default_splash_services();
    auto* splash = new SplashScreen(
        container_, [this](const UpdateInfo& info) { _after_splash(info); }, std::move(services));
    splash->setObjectName(QStringLiteral("splash"));
    replace_content(splash);
}

// Null when the container is empty or holds the main view, because the cast fails on any other
// widget.
SplashScreen* App::splash() const
{
    return qobject_cast<SplashScreen*>(content_.data());
}

void App::_after_splash(const UpdateInfo& info)
{
    if (quitting_) {
        return;
    }
    if (!info.update_available) {
        show_main();
        return;
    }
    // The main view waits behind the prompt: show_main runs from the dialog's callback, not from
    // here.
    OpenUrl open_url = hooks_.open_url ? hooks_.open_url : OpenUrl(open_in_browser);
    update_dialog_ = new UpdateDialog(
        this, info, [this] { show_main(); }, std::move(open_url));
}

void App::show_main()
{
    // After a confirmed quit the monitor has been told to stop; building the
    // view would start it again.
    if (main_built_ || quitting_ || container_ == nullptr) {
        return;
    }
    // Set before anything is built, so that a call arriving during the build returns at the check
    // above instead of building a second view.
    main_built_ = true;
    replace_content(nullptr);
    monitor_->start();
    cross_process_ = std::make_unique<CrossProcessSync>(services_, PROGRAM_NAME);
    // The listener only posts through the link; the refresh itself happens later in
    // on_outside_change, not inside the watcher's call.
    cross_process_->add_listener(
        [this, link = UiLink(this)](DataFile changed) { link.post([this, changed] { on_outside_change(changed); }); });
    // Asked before the tabs are built, because make_screen passes the answer to the settings
    // screen. Background gets the same value further down.
    tray_available_ = hooks_.tray_available ? hooks_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();

    auto* shell = new QWidget(container_);
    shell->setObjectName(QStringLiteral("main_view"));
    fill_with(shell, COLORS["bg"]);
    auto* rows = new QVBoxLayout(shell);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    nav_bar_ = build_nav_bar(shell);
    rows->addWidget(nav_bar_);

    content_area_ = new QWidget(shell);
    content_area_->setObjectName(QStringLiteral("content_area"));
    fill_with(content_area_, COLORS["bg"]);
    stack_ = new QStackedLayout(content_area_);
    stack_->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(content_area_, 1);

    for (const auto& tab : TABS) {
        const QString key = QString::fromLatin1(tab.key);
        // The hook may replace single tabs: a null answer for a key falls back to the built-in
        // screen.
        Screen* screen = hooks_.make_screen ? hooks_.make_screen(key, content_area_) : nullptr;
        if (screen == nullptr) {
            screen = make_screen(key, content_area_);
        }
        screen->setObjectName(key);
        screens_[key] = screen;
        stack_->addWidget(screen);
        // Needs no list of keys: a screen that is not a ListScreen fails the cast and is skipped.
        if (auto* list = qobject_cast<ListScreen*>(screen); list != nullptr) {
            list->remember_choices(window_state_, key.toStdString());
        }
    }
    replace_content(shell);
    // Has to follow the loop, since _show_tab ignores a key that is not yet in screens_.
    _show_tab(QStringLiteral("creators"));

    // Background gets plain pointers; services_ and window_state_ keep the ownership.
    background_ = new Background(this,
                                 Background::Parts{
                                     .monitor = services_.monitor.get(),
                                     .creators = services_.creators.get(),
                                     .notifier = services_.notifier.get(),
                                     .state = window_state_.get(),
                                     .tray_available = tray_available_,
                                     .icon = windowIcon(),
                                     .make_notices = hooks_.make_notices,
                                 },
                                 Background::Actions{
                                     .show_window = [this] { show_window(); },
                                     .show_tab = [this](const QString& key) { _show_tab(key); },
                                     .quit =
                                         [this] {
                                             // Shown first, so that the quit question does not
                                             // open over a window still hidden in the tray.
                                             show_window();
                                             _on_close();
                                         },
                                 });
    check_tools();
    // After the screens, so that the first change reaches them.
    cross_process_->start();
}

void App::on_outside_change(DataFile changed)
{
    // Changes arrive as posted work, so one can still come in after the quit was confirmed.
    if (closed_ || quitting_) {
        return;
    }
    // Every value other than creators refreshes the recordings list.
    const QString key = QString::fromLatin1(changed == DataFile::creators ? "creators" : "recordings");
    if (auto* list = qobject_cast<ListScreen*>(screen(key)); list != nullptr) {
        list->refresh();
    }
}

void App::check_tools()
{
    // A file search, off this thread all the same: a slow network folder on
    // the search path must not hold the window.
    auto check = hooks_.check_tools ? hooks_.check_tools : binaries::check_dependencies;
    // The callback looks the creators screen up afresh. If a hook has put another kind of screen
    // there, the cast gives null and the warning goes to the log alone.
    const bool started = run_then_callback(this, std::move(check), [this](const binaries::DependencyCheck& found) {
        if (found.ok) {
            return;
        }
        logging::get_logger("app")->warn("ffmpeg was not found: live streams cannot be recorded until it is "
                                         "installed");
        if (auto* creators = qobject_cast<CreatorsScreen*>(screen(QStringLiteral("creators"))); creators != nullptr) {
            creators->show_warning(missing_tools_warning(config::current_os()));
        }
    });
    if (!started) {
        logging::get_logger("app")->warn("Could not check for ffmpeg: no thread could be started");
    }
}

void App::find_creator()
{
    // Before the main view is built the lookup gives null, and the shortcut does nothing.
    auto* creators = qobject_cast<CreatorsScreen*>(screen(QStringLiteral("creators")));
    if (creators == nullptr) {
        return;
    }
    // Skipped when the tab is already open, because _show_tab would run the screen's on_show
    // again.
    if (active_tab_ != QStringLiteral("creators")) {
        _show_tab(QStringLiteral("creators"));
    }
    creators->entry()->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, typing replaces it.
    creators->entry()->selectAll();
}

// A TABS entry without a branch here still opens, as a placeholder that carries its label.
Screen* App::make_screen(const QString& key, QWidget* area)
{
    MonitorService& service = *services_.monitor;
    if (key == QStringLiteral("creators")) {
        return new CreatorsScreen(area, *services_.creators, service);
    }
    if (key == QStringLiteral("recordings")) {
        return new RecordingsScreen(area, *services_.recordings, service);
    }
    if (key == QStringLiteral("logs")) {
        return new LogsScreen(area);
    }
    if (key == QStringLiteral("settings")) {
        // A saved interval or folder then reaches the running loop at once.
        SettingsScreenHooks hooks;
        hooks.tray_available = tray_available_;
        return new SettingsScreen(area, services_.settings,
                                  std::make_shared<SettingsMonitorFor<MonitorService>>(service), std::move(hooks));
    }
    return make_placeholder_screen(key, area);
}

QWidget* App::build_nav_bar(QWidget* parent)
{
    auto* bar = new Card(parent);
    bar->setObjectName(QStringLiteral("nav_bar"));
    bar->set_fill(qcolor(COLORS["nav"]));
    bar->set_radius(0);
    bar->set_border(qcolor(COLORS["border"]), 1);
    bar->setFixedHeight(64);

    auto* row = new QHBoxLayout(bar);
    // One pixel on each side, the width of the border, keeps the row's widgets from covering it.
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    auto* brand = new QLabel(text_of(config::APP_DISPLAY_NAME), bar);
    brand->setObjectName(QStringLiteral("brand"));
    brand->setFont(ui_font(16, true));
    set_text_color(brand, COLORS["text"]);
    brand->setContentsMargins(20, 12, 12, 12);
    row->addWidget(brand);

    auto* group = new QWidget(bar);
    auto* buttons = new QHBoxLayout(group);
    // Four buttons of 110 pixels with three gaps of 8 take 464; the margins of 12 make it 488,
    // which leaves about 330 of the window's 820 pixel minimum width for the brand.
    buttons->setContentsMargins(8 + 4, 0, 8 + 4, 0);
    buttons->setSpacing(4 + 4);
    for (const auto& tab : TABS) {
        const QString key = QString::fromLatin1(tab.key);
        auto* button = new QPushButton(QString::fromLatin1(tab.label), group);
        button->setObjectName(QStringLiteral("tab_") + key);
        button->setFixedSize(110, 34);
        button->setFont(ui_font(13));
        // Reached with Tab and pressed with Space, without taking the focus on a click.
        button->setFocusPolicy(Qt::TabFocus);
        button->setCursor(Qt::PointingHandCursor);
        // All buttons start inactive; the first _show_tab call in show_main marks the open one.
        set_tab_look(button, false);
        connect(button, &QPushButton::clicked, this, [this, key] { _show_tab(key); });
        nav_buttons_[key] = button;
        buttons->addWidget(button);
    }
    row->addWidget(group, 1, Qt::AlignLeft | Qt::AlignVCenter);
    return bar;
}

void App::set_tab_look(QPushButton* button, bool active)
{
    // Starts from the button's current look, so that fields not set here keep their values.
    ButtonLook look = button_look(button);
    look.fill = active ? qhex(COLORS["nav_active"]) : QStringLiteral("transparent");
    // The active tab hovers in its own fill colour, so it does not change under the pointer.
    look.hover = active ? qhex(COLORS["nav_active"]) : qhex(COLORS["nav_hover"]);
    look.text = active ? qhex(COLORS["nav_active_text"]) : qhex(COLORS["muted"]);
    look.border_width = 0;
    look.radius = 8;
    set_button_look(button, look);
}

void App::_show_tab(const QString& key)
{
    // An unknown key returns before anything has changed, so the current tab stays open.
    const auto found = screens_.find(key);
    if (found == screens_.end()) {
        return;
    }
    Screen* screen = found->second;
    // Choosing Logs while it is open sends no on_hide, though on_show runs again below. at() finds
    // the screen, because active_tab_ is only ever set to a key that was found in screens_.
    if (active_tab_ == QStringLiteral("logs") && key != QStringLiteral("logs")) {
        screens_.at(QStringLiteral("logs"))->on_hide();
    }
    stack_->setCurrentWidget(screen);
    screen->raise();
    // The raised screen is laid out at its real size before it refreshes.
    process_idle_work();
    active_tab_ = key;
    screen->on_show();
    // Every button is set anew, so the previous tab's button loses its active look without being
    // tracked.
    for (const auto& [tab, button] : nav_buttons_) {
        set_tab_look(button, tab == key);
    }
}

Screen* App::screen(const QString& key) const
{
    const auto found = screens_.find(key);
    return found == screens_.end() ? nullptr : found->second;
}

QPushButton* App::nav_button(const QString& key) const
{
    const auto found = nav_buttons_.find(key);
    return found == nav_buttons_.end() ? nullptr : found->second;
}

void App::closeEvent(QCloseEvent* event)
{
    // Before start() has built the container, or once shut_down has finished, there is nothing to
    // shut down and the close may go through.
    if (closed_ || container_ == nullptr) {
        event->accept();
        return;
    }
    // The window goes only through the shutdown sequence, which hides it
    // itself, or to the tray.
    event->ignore();
    // The question or the shutdown is already under way; this close is dropped, not queued.
    if (closing_) {
        return;
    }
    // Before the main view nothing runs in the background yet: closing quits.
    const bool tray = background_ != nullptr && background_->tray() != nullptr;
    if (main_built_ && close_choice(tray, keep_running_in_tray(*services_.settings)) == CloseChoice::hide_to_tray) {
        hide_to_tray();
        return;
    }
    _on_close();
}

void App::hide_to_tray()
{
    // Stored here as well as in shut_down, and before hide(), while the window is still on screen.
    remember_window_geometry(this, *window_state_);
    hide();
    background_->window_hidden();
}

void App::show_window()
{
    // Clears the minimized bit alone, so a window that was maximized before comes back maximized.
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

// Needs a successful start(), which sets monitor_.
void App::_on_close()
{
    if (closed_ || closing_) {
        return;
    }
    // Set before the question opens: the dialog runs its own event loop, and a second close
    // arriving there must return at the check above.
    closing_ = true;
    // Counted once, so the question keeps this number even if a recording ends while it is open.
    const int active = monitor_->active_recording_count();
    const bool confirmed = ask_confirm(this, QStringLiteral("Quit"), quit_question(active),
                                       ConfirmOptions().text(QStringLiteral("Quit")).color(qhex(COLORS["accent"])));
    // A request to end that came while the question was open answers it.
    if (!confirmed && !quit_requested_) {
        // Cleared so that a later close can ask again; while it is set, closeEvent and _on_close
        // both return early.
        closing_ = false;
        return;
    }
    shut_down();
}

void App::quit_without_asking(const char* reason)
{
    if (closed_ || quit_requested_) {
        return;
    }
    // Both flags are set before the dialogs are dismissed. If the update prompt calls show_main on
    // its way out, that finds quitting_ set and builds nothing, and an open quit question finds
    // quit_requested_ set and goes on to shut_down.
    quit_requested_ = true;
    quitting_ = true;
    logging::get_logger("app")->info("{} received: stopping and saving the recordings in progress, then quitting",
                                     reason);
    // Open dialogs run their own event loops; each is answered "no", so that
    // nothing asked in them happens on the way out.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
            dialog->reject();
        }
    }
    // closing_ is also set when a confirmed quit is already inside shut_down; returning here then
    // keeps the sequence from running twice.
    if (closing_) {
        return;  // the quit question was open: _on_close goes on once it has returned
    }
    closing_ = true;
    shut_down();
}

void App::release_instance_lock()
{
    instance_lock_.reset();
}

void App::shut_down()
{
    quitting_ = true;
    if (QWidget* shown = splash(); shown != nullptr) {
        // Its next steps (network calls among them) must not run on the way out.
        replace_content(nullptr);
        // replace_content only schedules the deletion, which would leave the splash alive through
        // the wait below. Qt drops the pending deferred deletion along with the object.
        delete shown;
    }
    QuitOptions options;
    // The rows' "Stopping…" is posted work; shown before the window waits.
    options.before_wait = [] {
        run_posted_work();
        process_idle_work();
    };
    options.end_leftover_children = hooks_.end_leftover_children;
    // The window is still on screen during this wait; it is hidden only after the recordings have
    // been dealt with.
    stop_recordings_for_quit(*monitor_, options);
    // Both cross_process_ and background_ are null when the quit comes before the main view was
    // built.
    if (cross_process_) {
        cross_process_->stop();
    }
    // From here closeEvent accepts, and both ways into the shutdown return at their first check.
    closed_ = true;
    if (window_state_) {
        remember_window_geometry(this, *window_state_);
    }
    if (background_ != nullptr) {
        background_->leave();
    }
    hide();
    Q_EMIT closed();
}

int run(int argc, char** argv, BuildServices build_services)
{
#if defined(Q_OS_LINUX)
    // Qt would abort with a long plugin message; say plainly what is missing.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::cerr << config::APP_DISPLAY_NAME
                  << " needs a graphical display, but DISPLAY and WAYLAND_DISPLAY are not set.\n"
                     "Start it from a desktop session, or under a virtual display: xvfb-run -a orvella\n";
        return 1;
    }
#endif
    QApplication application(argc, argv);
    // The window may hide in the tray; the program ends only through the
    // shutdown sequence, never because no window is left on screen.
    QApplication::setQuitOnLastWindowClosed(false);
    // The installed desktop entry's name: Wayland desktops match the window to
    // its entry (and so to its icon) by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.orvella.Orvella"));
    apply_theme(application);
    int status = 0;
    {
        // Not deleted anywhere in this function: the process ends through _Exit with the window
        // still in place, so its destructor does not run.
        auto* window = new App(std::move(build_services));
        if (auto started = window->start(); !started) {
            std::cerr << "Cannot start " << config::APP_DISPLAY_NAME << ": " << started.error().message << '\n';
            // Only the case of a second copy opens an alert. Other failures go to standard error
            // alone; all of them end with status 1.
            if (started.error().code == std::errc::device_or_resource_busy) {
                // Started from a menu, nobody reads standard error.
                show_alert(nullptr, QStringLiteral("Already running"), text_of(started.error().message));
            }
            status = 1;
        } else {
            // Queued, so that the event loop handles the quit later instead of from within
            // shut_down's emit.
            QObject::connect(window, &App::closed, &application, &QCoreApplication::quit, Qt::QueuedConnection);
            // Kept in a named local so that the watcher lives through exec(). It is installed only
            // after start() has succeeded, because quit_without_asking leads to shut_down, which
            // dereferences monitor_.
            const auto watcher = QuitSignalWatcher::install(
                [window](int number) { window->quit_without_asking(quit_signal_name(number)); });
            window->show();
            status = QApplication::exec();
            window->release_instance_lock();
        }
    }
    // Background threads (recordings, downloads) are never joined: write out
    // the log and end here, before any static object is destroyed under them.
    logging::flush_all();
    // _Exit runs no destructors or exit handlers and may leave buffered output unwritten, so it is
    // flushed by hand; null stands for every open output stream.
    std::fflush(nullptr);
    std::cerr.flush();
    std::_Exit(status);
}

}  // namespace orvella::gui
