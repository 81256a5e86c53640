/*
 * Drives the application window, with its own services over a temporary home, through start-up,
 * tab switching, the update prompt and quitting. The fixture's hooks put fakes in place of the
 * monitor, the screens, the opening of addresses and the ending of child processes, and these
 * write into lists that the tests compare whole, so the order counts as much as the content.
 * Closing the window does not return until the quit question is answered, so the answer is
 * registered with on_next_modal before the call that opens the dialog. The lists outlive a window:
 * a test that makes a second one must clear what it compares.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "app_fixture.hpp"
#include "core/base/config.hpp"
#include "core/services/credentials.hpp"
#include "gui/app_window.hpp"
#include "gui/dialogs.hpp"
#include "gui/quit_signals.hpp"
#include "gui/screens/screen.hpp"
#include "gui/screens/splash.hpp"
#include "gui/theme.hpp"
#include "gui/ui_post.hpp"
#include "gui_support.hpp"
#include "support/temp_home.hpp"

namespace orvella::gui {
namespace {

using ui_test::FakeMonitor;
using ui_test::on_next_modal;
using ui_test::quick_services;

// A screen that writes down when the window shows and hides it.
class SpyScreen final : public Screen {
public:
    SpyScreen(QWidget* parent, QString key, std::vector<std::string>& events, const gui::App* const& app)
        : Screen(parent), key_(std::move(key)), events_(events), app_(app)
    {
    }
    // Adds "!order" to the event when the window did its steps in the wrong order, so the plain
    // comparison of event lists in the tests fails on it too.
    void on_show() override
    {
        // The window raises the screen and sets the active tab first, and
        // gives the button its active look only afterwards.
        const bool raised = isVisible();
        const bool active = app_->active_tab() == key_;
        // The inactive look is demanded on the first show alone. When the shown tab is clicked
        // again its button already has the active fill, so from the second show on, shows_ > 0
        // lets any look pass.
        const bool button_still_inactive =
            app_->nav_button(key_)->isVisible() &&
            (button_look(app_->nav_button(key_)).fill != qhex(COLORS["nav_active"]) || shows_ > 0);
        events_.push_back(key_.toStdString() + ":show" + (raised && active && button_still_inactive ? "" : "!order"));
        ++shows_;
    }
    // The screen must still be visible here: the window tells it before taking it away, or the
    // event ends in "!order".
    void on_hide() override { events_.push_back(key_.toStdString() + ":hide" + (isVisible() ? "" : "!order")); }

private:
    QString key_;
    std::vector<std::string>& events_;
    // A reference to the fixture's pointer, not a copy, so each call reads its present value.
    // SetUp sets that pointer only after the window has been constructed.
    const gui::App* const& app_;
    int shows_ = 0;
};

class AppWindow : public ::testing::Test {
protected:
    // The real services over the test's home; the monitor is driven through a fake.
    static BuildServices own_services()
    {
        return [](const std::filesystem::path& data_dir) {
            AppServicesOptions options;
            options.data_dir = data_dir;
            options.credentials = std::make_shared<MemoryCredentialStore>();
            return build_app_services(std::move(options));
        };
    }
    // Tests also call this themselves to get a fresh window. The new one is constructed before the
    // assignment to app destroys the old one; that works because a data folder in use is refused
    // in start(), not in the constructor. The home and the lists stay as they were.
    void SetUp() override
    {
        AppHooks hooks;
        // The window gets ownership of the fake. The raw pointer is kept so that tests can set its
        // answers, and it is replaced whenever a new window asks for its monitor.
        hooks.monitor_control = [this](MonitorService&) -> std::unique_ptr<MonitorControl> {
            auto fake = std::make_unique<FakeMonitor>(monitor_calls);
            monitor = fake.get();
            return fake;
        };
        // Looks the member up when the window asks, so a test can put its own function in
        // splash_services first.
        hooks.splash_services = [this] { return splash_services(); };
        hooks.make_screen = [this](const QString& key, QWidget* area) -> Screen* {
            created.push_back(key.toStdString());
            return new SpyScreen(area, key, events, app_view);
        };
        hooks.open_url = [this](const QUrl& url) {
            opened.push_back(url.toString().toStdString());
            return true;
        };
        // Written into the monitor's list, not one of its own, so that its place between the two
        // waits can be checked.
        hooks.end_leftover_children = [this](std::chrono::milliseconds) {
            monitor_calls.push_back("end children");
            return 1;
        };
        app = std::make_unique<gui::App>(own_services(), std::move(hooks));
        app_view = app.get();
    }
    void start_and_show()
    {
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // and may fail again further down.
        ASSERT_TRUE(app->start().ok());
        app->show();
        ui_test::wait_until([this] { return app->isVisible(); });
    }
    void open_main_view()
    {
        start_and_show();
        app->show_main();
        // Drops the first "creators:show". The "start" in monitor_calls stays, so tests that
        // compare that list clear it themselves.
        events.clear();
    }
    // Closes the window, answers the quit question with Cancel, and gives its text.
    QString close_and_cancel_the_quit_question()
    {
        QString asked;
        // Registered before close(), which returns only once the dialog has been answered; that is
        // also why asked can be captured by reference.
        on_next_modal([&](QWidget* dialog) {
            asked = dialog->findChild<QLabel*>(QStringLiteral("message"))->text();
            dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
        });
        app->close();
        return asked;
    }
    // Reads the colour of each tab's button instead of asking for the active tab, so a second
    // button left highlighted appears as an extra entry.
    [[nodiscard]] std::vector<std::string> active_looks() const
    {
        std::vector<std::string> active;
        for (const auto& tab : TABS) {
            if (button_look(app->nav_button(QString::fromLatin1(tab.key))).fill == qhex(COLORS["nav_active"])) {
                active.emplace_back(tab.key);
            }
        }
        return active;
    }

    orvella::test::TempHome home;
    std::function<SplashServices()> splash_services = [] { return quick_services(); };
    // Shared by the fake monitor, the child-process hook and some tests' own entries, which puts
    // all of them in one order.
    std::vector<std::string> monitor_calls;
    FakeMonitor* monitor = nullptr;
    std::vector<std::string> created;
    std::vector<std::string> events;
    std::vector<std::string> opened;
    // Declared after the home and the lists on purpose. Members are destroyed in reverse order, so
    // the window goes first, while what its screens and monitor refer to still exists.
    std::unique_ptr<gui::App> app;
    const gui::App* app_view = nullptr;
};

TEST_F(AppWindow, HasItsTitleSizesAndBackground)
{
    start_and_show();
    const QString title =
        QStringLiteral("Orvella  \u00b7  v") +
        QString::fromUtf8(config::APP_VERSION.data(), static_cast<qsizetype>(config::APP_VERSION.size()));
    EXPECT_EQ(app->windowTitle(), title);
    EXPECT_EQ(window_title(), title);
    EXPECT_EQ(app->size(), QSize(1100, 720));
    EXPECT_EQ(app->minimumSize(), QSize(820, 560));
    EXPECT_EQ(app->palette().color(QPalette::Window), qcolor(COLORS["bg"]));
}

TEST_F(AppWindow, StartCreatesTheDataFolderAndShowsTheSplash)
{
    ASSERT_FALSE(std::filesystem::exists(home.data_dir()));
    start_and_show();
    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir()));
    ASSERT_NE(app->creator_store(), nullptr);
    ASSERT_NE(app->recording_store(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "creators.json")) << "read lazily";
    ASSERT_NE(app->splash(), nullptr);
    EXPECT_FALSE(app->main_view_built());
    EXPECT_TRUE(monitor_calls.empty()) << "the monitor's loop waits for the main view";
}

TEST_F(AppWindow, StartFailsWhenTheDataFolderCannotBeMade)
{
    // A plain file stands where a parent folder is needed. Creating the data folder below it fails
    // even for root, which taking away permissions would not ensure.
    orvella::test::write_file(home.path() / "blocker", "x");
    orvella::test::ScopedEnv home_is_a_file("HOME", (home.path() / "blocker").string());
    const Status started = app->start();
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message.find("blocker"), std::string::npos) << started.error().message;
    EXPECT_EQ(app->splash(), nullptr);
}

TEST_F(AppWindow, ASecondCopyOnTheSameDataFolderDoesNotStart)
{
    ASSERT_TRUE(app->start().ok());
    // Constructing a second window on the folder is allowed; the refusal comes from start(),
    // before any store is made.
    gui::App second(own_services());
    const Status refused = second.start();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, std::errc::device_or_resource_busy);
    EXPECT_NE(refused.error().message.find("already running"), std::string::npos) << refused.error().message;
    EXPECT_EQ(second.creator_store(), nullptr) << "its stores were never made";

    // From here on app_view points to a destroyed window and must not be used in this test.
    app.reset();
    gui::App third(own_services());
    EXPECT_TRUE(third.start().ok()) << "the folder is free once the first copy has gone";
}

TEST_F(AppWindow, MainViewOpensOnCreatorsAndIsBuiltOnce)
{
    start_and_show();
    app->show_main();
    // The four screens are made together when the main view opens, not one by one as their tabs
    // are first clicked.
    EXPECT_EQ(created, (std::vector<std::string>{"creators", "recordings", "logs", "settings"}));
    EXPECT_EQ(monitor_calls, std::vector<std::string>{"start"});
    EXPECT_EQ(app->active_tab(), QStringLiteral("creators"));
    EXPECT_EQ(active_looks(), std::vector<std::string>{"creators"});
    EXPECT_EQ(app->splash(), nullptr);
    for (const auto& tab : TABS) {
        auto* button = app->nav_button(QString::fromLatin1(tab.key));
        EXPECT_EQ(button->text(), QString::fromLatin1(tab.label));
        EXPECT_EQ(button->size(), QSize(110, 34));
    }

    // A second show_main() must change nothing: the same screen object, still four screens made,
    // and no second "start" for the monitor.
    Screen* first = app->screen(QStringLiteral("creators"));
    app->show_main();
    EXPECT_EQ(created.size(), 4U);
    EXPECT_EQ(app->screen(QStringLiteral("creators")), first);
    EXPECT_EQ(monitor_calls, std::vector<std::string>{"start"});
}

TEST_F(AppWindow, SwitchingTabsShowsAndHidesInOrder)
{
    open_main_view();
    struct Step {
        const char* click;
        std::vector<std::string> events;
    };
    // Each step begins on the tab the step before left open, and the first on Creators, so the
    // order of the rows matters. Leaving Logs for another tab is what gives a hide event here:
    // recordings to logs yields "logs:show" alone, while logs to creators yields "logs:hide" and
    // then "creators:show".
    const Step steps[] = {
        {"settings", {"settings:show"}},  // no on_hide away from Creators
        {"logs", {"logs:show"}},          //
        {"recordings", {"logs:hide", "recordings:show"}},
        {"logs", {"logs:show"}},  //
        {"logs", {"logs:show"}},  // the shown tab refreshes, without on_hide
        {"creators", {"logs:hide", "creators:show"}},
    };
    for (const auto& step : steps) {
        events.clear();
        app->nav_button(QString::fromLatin1(step.click))->click();
        EXPECT_EQ(events, step.events) << step.click;
        EXPECT_EQ(app->active_tab(), QString::fromLatin1(step.click));
        EXPECT_EQ(active_looks(), std::vector<std::string>{step.click});
        EXPECT_TRUE(app->screen(QString::fromLatin1(step.click))->isVisible());
    }
    // The last step ended on Creators, so Settings serves as the idle button and Creators as the
    // active one.
    const ButtonLook idle = button_look(app->nav_button(QStringLiteral("settings")));
    EXPECT_EQ(idle.fill, QStringLiteral("transparent"));
    EXPECT_EQ(idle.text, qhex(COLORS["muted"]));
    EXPECT_EQ(idle.hover, qhex(COLORS["nav_hover"]));
    const ButtonLook active = button_look(app->nav_button(QStringLiteral("creators")));
    EXPECT_EQ(active.text, qhex(COLORS["nav_active_text"]));
    EXPECT_EQ(active.hover, qhex(COLORS["nav_active"]));
}

TEST_F(AppWindow, NavigationBarKeepsItsHeightAndTheWindowItsMinimum)
{
    open_main_view();
    app->resize(1400, 1000);
    ui_test::wait_until([this] { return app->height() == 1000; });
    // The new height is known before the layout has settled, so events run a little longer before
    // the parts are measured.
    ui_test::pump(20);
    EXPECT_EQ(app->nav_bar()->height(), 64);
    // The bar keeps its 64 pixels and the content takes the rest, here 936.
    EXPECT_EQ(app->content_area()->height(), 1000 - 64);
    EXPECT_EQ(app->content_area()->width(), 1400);

    // Smaller than the minimum both ways. The window must stop at 820 by 560, and the bar must not
    // be squeezed to make room.
    app->resize(400, 300);
    ui_test::pump(20);
    EXPECT_GE(app->width(), 820);
    EXPECT_GE(app->height(), 560);
    EXPECT_EQ(app->nav_bar()->height(), 64);
}

TEST(QuitQuestion, NamesTheRecordingsInProgress)
{
    // No recordings gives the short question without a warning; one takes the singular
    // "recording", three the plural.
    EXPECT_EQ(quit_question(0), QStringLiteral("Quit Orvella?"));
    EXPECT_EQ(quit_question(1), QStringLiteral("You have 1 recording in progress.\n\n"
                                               "Quit anyway? Active recordings will be stopped and saved first."));
    EXPECT_EQ(quit_question(3), QStringLiteral("You have 3 recordings in progress.\n\n"
                                               "Quit anyway? Active recordings will be stopped and saved first."));
}

struct QuitCase {
    const char* name;
    // Answers for the fake's count calls. The first is used for the question, the next after the
    // monitor has been stopped, and the last one repeats.
    std::deque<int> counts;
    bool confirm;
    std::vector<std::string> calls;
    // Answers for the waits. Left empty, each wait reports that the recordings are done.
    std::deque<bool> finished = {};
};

TEST_F(AppWindow, ClosingAsksAndThenStopsInOrder)
{
    // The first "count" words the question, and "stop" follows only when it is confirmed. The
    // count is then taken again, because a recording may have begun while the question was open:
    // with {0, 1} the question sees 0, the second count sees 1, and the recordings are still
    // stopped and waited for. With {false, false} the 30-second wait fails, the children are
    // ended, the 5-second wait fails as well, and the window closes all the same.
    const QuitCase cases[] = {
        {"cancel", {2}, false, {"count"}},
        {"quit idle", {0}, true, {"count", "stop", "count"}},
        {"quit while recording", {1}, true, {"count", "stop", "count", "stop_all", "wait 30"}},
        {"recording begun during the question", {0, 1}, true, {"count", "stop", "count", "stop_all", "wait 30"}},
        // What is still running then is ended, and its job given a moment to keep the capture.
        {"wait runs out",
         {1},
         true,
         {"count", "stop", "count", "stop_all", "wait 30", "end children", "wait 5"},
         {false, false}},
    };
    open_main_view();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // After a confirmed quit the window is gone from view and a new one is needed. After a
        // cancelled one the same window is used again, which also shows that it can be closed a
        // second time.
        if (!app->isVisible()) {
            SetUp();
            open_main_view();
        }
        monitor_calls.clear();
        // Set after any new window has been opened, since SetUp leads to a new fake and the
        // earlier one no longer counts.
        monitor->counts = c.counts;
        monitor->finished = c.finished;
        int closed = 0;
        const auto counting = QObject::connect(app.get(), &App::closed, app.get(), [&closed] { ++closed; });
        QString title;
        QString confirm_fill;
        on_next_modal([&](QWidget* dialog) {
            title = dialog->windowTitle();
            auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirm"));
            // Read while the dialog is open, as it need not exist any more once close() has
            // returned.
            confirm_fill = button_look(confirm).fill;
            if (c.confirm) {
                confirm->click();
            } else {
                // Closing the question by its window counts as Cancel.
                dialog->close();
            }
        });
        app->close();
        EXPECT_EQ(title, QStringLiteral("Quit"));
        EXPECT_EQ(confirm_fill, qhex(COLORS["accent"]));
        EXPECT_EQ(monitor_calls, c.calls);
        EXPECT_EQ(closed, c.confirm ? 1 : 0);
        EXPECT_EQ(app->isVisible(), !c.confirm);
        // After a cancel the window lives on into the next case, while closed ends with this one.
        // A connection left in place would then write to a variable that is gone.
        QObject::disconnect(counting);
    }
}

// Stopping posts a status to the window's thread, and the window must run that posted work before
// it blocks in the wait. If it waited first, "status shown" would come after "wait 30" or be
// missing.
TEST_F(AppWindow, StatusesPostedByStoppingAreShownBeforeTheWait)
{
    open_main_view();
    monitor_calls.clear();
    monitor->counts = {1};
    // A recording's "Stopping…" reaches the screens as posted work.
    monitor->on_stop_all = [this] { post_to_ui([this] { monitor_calls.push_back("status shown"); }); };
    on_next_modal([](QWidget* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("confirm"))->click(); });

    app->close();

    EXPECT_EQ(monitor_calls,
              (std::vector<std::string>{"count", "stop", "count", "stop_all", "status shown", "wait 30"}));
}

struct EndRequest {
    const char* name;
    // Chooses whether the case opens the main view or stays on the splash. It also sets the count
    // of recordings, 1 or 0.
    bool main_view;
    // Raises SIGTERM at the moment the case is about.
    std::function<void(App&)> deliver;
    std::vector<std::string> calls;
};

// Raises SIGTERM at different moments and expects the same ending each time: no new question, open
// dialogs dismissed, recordings saved and closed sent once.
TEST_F(AppWindow, ARequestToEndQuitsWithoutAskingAndSavesTheRecordings)
{
    // Raises the signal from inside the next dialog, while the call that opened it is still
    // waiting for an answer.
    const auto raise_in_next_dialog = [] { on_next_modal([](QWidget*) { ::raise(SIGTERM); }); };
    // There is no leading "count", because no question is worded. The case under the quit question
    // has one, since its question was already open when the signal came.
    const std::vector<std::string> saved{"stop", "count", "stop_all", "wait 30"};
    const EndRequest cases[] = {
        {"in the main view", true, [](App&) { ::raise(SIGTERM); }, saved},
        {"during the splash", false, [](App&) { ::raise(SIGTERM); }, {"stop", "count"}},
        {"under the quit question",
         true,
         [&](App& window) {
             raise_in_next_dialog();
             window.close();
         },
         {"count", "stop", "count", "stop_all", "wait 30"}},
        {"under a screen's own question", true,
         [&](App& window) {
             raise_in_next_dialog();
             EXPECT_FALSE(ask_confirm(&window, QStringLiteral("Remove"), QStringLiteral("Remove it?")))
                 << "a question open at the end is answered no";
         },
         saved},
        {"under the update prompt",
         false,
         [](App& window) {
             UpdateInfo update;
             update.update_available = true;
             update.latest_version = "9.9.9";
             window._after_splash(update);
             ASSERT_NE(window.update_dialog(), nullptr);
             // Dismissing the prompt is its "Continue anyway", which must not build the main view now.
             ::raise(SIGTERM);
         },
         {"stop", "count"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.main_view) {
            open_main_view();
        } else {
            start_and_show();
        }
        monitor_calls.clear();
        monitor->counts = {c.main_view ? 1 : 0};
        int closed = 0;
        QObject::connect(app.get(), &App::closed, app.get(), [&closed] { ++closed; });
        App* window = app.get();
        // Must be in place before deliver runs: with no handler, SIGTERM would end the whole test
        // process. The watcher goes at the end of each case, before the next SetUp destroys the
        // window its callback points to.
        const auto watcher =
            QuitSignalWatcher::install([window](int number) { window->quit_without_asking(quit_signal_name(number)); });
        ASSERT_NE(watcher, nullptr);

        c.deliver(*app);

        // The quit may finish only after the signal call has returned, so this waits up to three
        // seconds for closed.
        EXPECT_TRUE(ui_test::wait_until([&closed] { return closed > 0; }, 3000));
        // Exactly one, also where a close() was already under way when the signal arrived.
        EXPECT_EQ(closed, 1);
        EXPECT_FALSE(app->isVisible());
        EXPECT_EQ(monitor_calls, c.calls);
        EXPECT_EQ(app->splash(), nullptr);
        app->_after_splash(UpdateInfo{});  // a hand-over that was already due
        // Stays false for the splash and the update prompt: neither the dismissed prompt nor the
        // late hand-over may build the main view. Where it was built before the signal, it still
        // counts as built.
        EXPECT_EQ(app->main_view_built(), c.main_view);
    }
}

TEST_F(AppWindow, CancellingDuringTheSplashLetsItCarryOn)
{
    start_and_show();
    EXPECT_EQ(close_and_cancel_the_quit_question(), QStringLiteral("Quit Orvella?"));
    EXPECT_TRUE(app->isVisible());
    // Nothing pushes the splash on here. It has to finish by itself after the cancelled question,
    // within six seconds.
    EXPECT_TRUE(ui_test::wait_until([this] { return app->main_view_built(); }, 6000));
    EXPECT_EQ(app->active_tab(), QStringLiteral("creators"));
}

TEST_F(AppWindow, QuittingDuringTheSplashStartsNothingAfterwards)
{
    UpdateInfo update;
    update.update_available = true;
    update.latest_version = "9.9.9";
    // Both outcomes of the check are tried, because each leads somewhere else: without an update
    // to the main view, with one to the prompt. After a quit neither may appear.
    for (const UpdateInfo& info : {UpdateInfo{}, update}) {
        SetUp();
        monitor_calls.clear();
        start_and_show();
        on_next_modal([](QWidget* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("confirm"))->click(); });
        app->close();
        ASSERT_FALSE(app->isVisible());
        EXPECT_EQ(app->splash(), nullptr) << "its pending steps went with it";

        app->_after_splash(info);  // a hand-over that was already due
        QCoreApplication::processEvents();

        EXPECT_FALSE(app->main_view_built());
        EXPECT_EQ(app->update_dialog(), nullptr);
        // No "start" at all, as the monitor is started with the main view; and no "stop_all", as
        // the count is 0.
        EXPECT_EQ(monitor_calls, (std::vector<std::string>{"count", "stop", "count"}));
    }
}

// The window answers while the update check waits, and a quit then needs
// no answer from it; the answer that comes later starts nothing.
TEST_F(AppWindow, QuittingWhileTheUpdateCheckWaitsStartsNothingAfterwards)
{
    // The flags are shared and captured by value because the check may still be running on another
    // thread when the test's own variables are gone.
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    splash_services = [=] {
        SplashServices services = quick_services(true);
        // Wraps the quick answer, which does offer an update. The capture copies the old function
        // before the assignment replaces it.
        services.check_update = [=, check = services.check_update](std::string_view current) {
            *asked = true;
            // Bounded, so that a check made on the window's thread fails the test rather than hangs it.
            for (int waited = 0; waited < 2000 && !*released; ++waited) {
                // 2000 rounds of 5 ms, so at most about ten seconds.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const UpdateInfo info = check(current);
            *answered = true;
            return info;
        };
        return services;
    };
    SetUp();
    monitor_calls.clear();
    start_and_show();
    // The quit must come while the check is really waiting, so the test goes on only once the
    // check has been entered.
    ASSERT_TRUE(ui_test::wait_until([&] { return asked->load(); }));

    on_next_modal([](QWidget* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("confirm"))->click(); });
    app->close();
    ASSERT_FALSE(app->isVisible());
    EXPECT_EQ(app->splash(), nullptr);

    *released = true;
    ASSERT_TRUE(ui_test::wait_until([&] { return answered->load(); }));
    // The flag is set just before the check returns, so its result may still be on the way to the
    // window. Events run a little longer to let it arrive before the checks below.
    ui_test::pump(50);
    EXPECT_FALSE(app->main_view_built());
    EXPECT_EQ(app->update_dialog(), nullptr) << "the update offered late is not shown";
    EXPECT_EQ(monitor_calls, (std::vector<std::string>{"count", "stop", "count"}));
}

TEST_F(AppWindow, NoUpdateGoesStraightToTheMainView)
{
    start_and_show();
    // Makes the splash's hand-over directly instead of waiting for its steps to end.
    app->_after_splash(UpdateInfo{});
    EXPECT_TRUE(app->main_view_built());
    EXPECT_EQ(app->update_dialog(), nullptr);
}

struct PromptExit {
    const char* name;
    std::function<void(UpdateDialog*)> leave;
};

// Both ways out of the prompt, the button and the close box, must lead to the main view.
// Downloading is not a way out: it opens the address and leaves the prompt open.
TEST_F(AppWindow, UpdatePromptComesBeforeTheMainView)
{
    const PromptExit exits[] = {
        {"continue anyway", [](UpdateDialog* d) { d->findChild<QPushButton*>(QStringLiteral("continue"))->click(); }},
        {"close box", [](UpdateDialog* d) { d->close(); }},
    };
    for (const auto& exit : exits) {
        SCOPED_TRACE(exit.name);
        SetUp();
        start_and_show();
        UpdateInfo info;
        info.update_available = true;
        info.latest_version = "2.0.0";
        info.download_url = "https://example.org/orvella-2.0.0";
        app->_after_splash(info);
        // A QPointer turns null when the dialog is deleted, which is how the end of this test can
        // tell that it was destroyed.
        QPointer<UpdateDialog> prompt = app->update_dialog();
        ASSERT_NE(prompt, nullptr);
        EXPECT_TRUE(prompt->isVisible());
        EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Update Available"));
        EXPECT_EQ(prompt->size(), QSize(440, 280));
        // Centred over the window: (1100 - 440) / 2 = 330 and (720 - 280) / 2 = 220.
        EXPECT_EQ(prompt->pos() - app->mapToGlobal(QPoint(0, 0)), QPoint(330, 220));
        EXPECT_FALSE(app->main_view_built());
        EXPECT_NE(app->splash(), nullptr) << "the splash stays underneath";

        prompt->findChild<QPushButton*>(QStringLiteral("download"))->click();
        EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/orvella-2.0.0"});
        EXPECT_TRUE(prompt->isVisible());
        EXPECT_FALSE(app->main_view_built());

        exit.leave(prompt);
        EXPECT_TRUE(app->main_view_built());
        EXPECT_EQ(created.size(), 4U);
        // The dialog may be deleted only after the click has returned, so events must run before
        // this can be checked.
        ui_test::wait_until([&] { return prompt.isNull(); });
        EXPECT_TRUE(prompt.isNull()) << "the prompt is destroyed";
        // SetUp does not empty the lists, and the next way out compares them from the start.
        created.clear();
        opened.clear();
    }
}

TEST_F(AppWindow, ClosingUnderTheUpdatePromptAsksToQuit)
{
    start_and_show();
    UpdateInfo info;
    info.update_available = true;
    app->_after_splash(info);
    // Closing the window must bring up the quit question. It must not dismiss the prompt, as that
    // means continuing and would build the main view.
    EXPECT_EQ(close_and_cancel_the_quit_question(), QStringLiteral("Quit Orvella?"));
    ASSERT_NE(app->update_dialog(), nullptr);
    EXPECT_TRUE(app->update_dialog()->isVisible()) << "cancelling leaves the prompt where it was";
    EXPECT_FALSE(app->main_view_built());
}

TEST_F(AppWindow, DownloadOpensOnlyWebAddresses)
{
    start_and_show();
    // The address and what is opened, if anything.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"https:///no-host", std::nullopt},
        {"http://example.org/get", "http://example.org/get"},
        {"https://example.org/Orvella Setup 1.2.exe?a=b|c", "https://example.org/Orvella%20Setup%201.2.exe?a=b%7Cc"},
    };
    // Only http and https addresses with a host are opened. An absent or empty address, another
    // scheme or a missing host opens nothing, and the prompt stays open either way. The comparison
    // uses the encoded form, where the space becomes %20 and the bar %7C.
    for (const auto& [url, expected] : cases) {
        opened.clear();
        UpdateInfo info;
        info.update_available = true;
        info.download_url = url;
        // Built directly with its own opener, so each address is tried without going through the
        // hand-over from the splash.
        auto* prompt = new UpdateDialog(
            app.get(), info, [] {},
            [this](const QUrl& u) {
                opened.push_back(u.toEncoded().toStdString());
                return true;
            });
        prompt->findChild<QPushButton*>(QStringLiteral("download"))->click();
        EXPECT_EQ(opened, expected ? std::vector<std::string>{*expected} : std::vector<std::string>{})
            << url.value_or("(none)");
        EXPECT_TRUE(prompt->isVisible());
        prompt->close();
    }
}

TEST(UpdatePrompt, MessageFallsBackToTheVersionSentence)
{
    // A message from the update wins over the sentence built from the version, and an empty
    // version is shown as "?".
    UpdateInfo info;
    info.latest_version = "2.1.0";
    EXPECT_EQ(UpdateDialog::message_text(info), QStringLiteral("Version 2.1.0 is ready to download."));
    info.message = "Faster recordings.";
    EXPECT_EQ(UpdateDialog::message_text(info), QStringLiteral("Faster recordings."));
    info.message = std::nullopt;
    info.latest_version.clear();
    EXPECT_EQ(UpdateDialog::message_text(info), QStringLiteral("Version ? is ready to download."));
}

// The prompt has a fixed size: what does not fit ends in "…" and is whole in
// the tooltip, and a short text is shown as it is.
TEST(UpdatePrompt, LongTextsEndInAnEllipsisAndAreWholeInTheTooltip)
{
    QWidget owner;
    owner.resize(1100, 720);
    owner.show();
    std::string long_message;
    // 40 times 22 characters, 880 in all, far more than the prompt can show. The ampersand must
    // come back unchanged from the tooltip.
    for (int i = 0; i < 40; ++i) {
        long_message += "A new version & more. ";
    }
    // 200 letters in a row, with no space where the line could be broken.
    const std::string long_version = "9.9.9-" + std::string(200, 'b');
    struct Case {
        std::string message;
        std::string version;
        bool cut;
    };
    for (const auto& c : {Case{long_message, long_version, true}, Case{"Faster recordings.", "2.0.0", false}}) {
        UpdateInfo info;
        info.update_available = true;
        info.message = c.message;
        info.latest_version = c.version;
        QPointer<UpdateDialog> prompt = new UpdateDialog(&owner, info, [] {});
        // Lets the layout settle, since the label's height is compared below.
        ui_test::pump(20);
        auto* message = prompt->findChild<QLabel*>(QStringLiteral("message"));
        auto* latest = prompt->findChild<QLabel*>(QStringLiteral("latest"));
        const QChar ellipsis(0x2026);
        // Three line breaks at most, which means no more than four lines.
        EXPECT_LE(message->text().count(QLatin1Char('\n')), 3) << c.version;
        EXPECT_EQ(message->text().endsWith(ellipsis), c.cut) << c.version;
        // An uncut text gets no tooltip, as it would only repeat what is already visible.
        EXPECT_EQ(ui_test::shown_tooltip(message->toolTip()), c.cut ? QString::fromStdString(c.message) : QString());
        EXPECT_GE(message->height(), message->sizeHint().height()) << "no line is cut through";
        EXPECT_EQ(latest->text().endsWith(ellipsis), c.cut) << c.version;
        EXPECT_EQ(ui_test::shown_tooltip(latest->toolTip()),
                  c.cut ? QString::fromStdString("Latest version: " + c.version) : QString());
        if (!c.cut) {
            EXPECT_EQ(message->text(), QString::fromStdString(c.message));
        }
        prompt->findChild<QPushButton*>(QStringLiteral("continue"))->click();
        // Deletes the dialog now, without waiting for events. If it has gone already the pointer
        // is null, and deleting null does nothing.
        delete prompt.data();
    }
}

// Sends mouse events to the widget. A call to click() would trigger the button without any mouse
// input, so it could not show whether such input is held back.
void press_and_release(QWidget* target)
{
    const QPointF at(5, 5);
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The first button is the one that changed, the second the set still held: left during the
        // press, none at the release.
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
}

TEST(UpdatePrompt, OwnerTakesNoInputUntilTheUserContinues)
{
    QWidget owner;
    owner.resize(1100, 720);
    auto* button = new QPushButton(QStringLiteral("Behind"), &owner);
    button->resize(100, 30);
    owner.show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, button, [&clicks] { ++clicks; });
    // Shows first that the helper does produce a click here, so that a missing one later can be
    // put down to the prompt.
    press_and_release(button);
    ASSERT_EQ(clicks, 1) << "a real click gets through without a prompt";

    auto* prompt = new UpdateDialog(&owner, UpdateInfo{}, [] {});
    press_and_release(button);
    EXPECT_EQ(clicks, 1) << "blocked while the prompt is open";
    // The prompt's own buttons still work.
    prompt->findChild<QPushButton*>(QStringLiteral("continue"))->click();
    // Sent straight after Continue, without running events in between: the owner must take input
    // again at once.
    press_and_release(button);
    EXPECT_EQ(clicks, 2);
}

TEST(UpdatePrompt, ContinueRunsExactlyOnce)
{
    QWidget owner;
    owner.resize(1100, 720);
    owner.show();
    int continued = 0;
    QPointer<UpdateDialog> prompt = new UpdateDialog(&owner, UpdateInfo{}, [&continued] { ++continued; });
    prompt->findChild<QPushButton*>(QStringLiteral("continue"))->click();
    // The click may already have deleted the dialog. If it still exists, closing and rejecting it
    // once more must not run the callback a second time.
    if (prompt) {
        prompt->close();
        prompt->reject();
    }
    ui_test::wait_until([&] { return prompt.isNull(); });
    EXPECT_EQ(continued, 1);
    EXPECT_TRUE(prompt.isNull());
}

}  // namespace
}  // namespace orvella::gui
