/*
 * Runs the whole app with a chosen tray and checks closing, the tray menu, desktop notices,
 * shortcut keys and what a second run remembers. Tests on the RunningInBackground fixture start
 * with open(), which builds the app around a fake monitor and a notice log and keeps plain
 * pointers to both. Modal questions are answered by a handler that has to be armed before the
 * action that raises them; the text it leaves in `asked` shows whether a question came. The few
 * tests without the fixture check plain functions on small tables of values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

#include "app_fixture.hpp"
#include "core/notify/notifier.hpp"
#include "core/notify/notify_settings.hpp"
#include "core/services/credentials.hpp"
#include "core/services/window_state.hpp"
#include "gui/app_window.hpp"
#include "gui/screens/creator_row.hpp"
#include "gui/screens/creators.hpp"
#include "gui/screens/recordings.hpp"
#include "gui/window_memory.hpp"
#include "gui_support.hpp"
#include "support/temp_home.hpp"

namespace orvella::gui {
namespace {

using ui_test::FakeMonitor;
using ui_test::on_next_modal;
using ui_test::wait_until;

// The four cases cover each pair of the two flags, so hiding is tied to the one pair where both
// are true.
TEST(CloseChoice, HidesOnlyWithATrayAndTheSettingOn)
{
    struct Case {
        bool tray;
        bool keep;
        CloseChoice choice;
    };
    for (const auto& c : {Case{true, true, CloseChoice::hide_to_tray}, Case{true, false, CloseChoice::quit},
                          Case{false, true, CloseChoice::quit}, Case{false, false, CloseChoice::quit}}) {
        // The flags go into the failure text because the loop alone would not show which case
        // failed.
        EXPECT_EQ(close_choice(c.tray, c.keep), c.choice) << c.tray << c.keep;
    }
}

TEST(TrayTooltip, CountsRecordingsAndMonitoredCreators)
{
    // A stopping creator still counts as recording, so a and b give 2 and c gives 1; the idle one
    // and the unknown text are counted nowhere.
    const std::vector<CreatorStatus> statuses{{"a", std::string(STATUS_RECORDING)},
                                              {"b", std::string(STATUS_STOPPING)},
                                              {"c", std::string(STATUS_MONITORING)},
                                              {"d", std::string(STATUS_IDLE)},
                                              {"e", "something else"}};
    EXPECT_EQ(count_statuses(statuses), (StatusCounts{.recording = 2, .monitoring = 1}));
    EXPECT_EQ(tray_tooltip({.recording = 2, .monitoring = 14}), QStringLiteral("2 recording \u00b7 14 monitoring"));
}

// Shows nothing; notes what it was asked to show, on which thread.
class NoticeLog final : public DesktopNotices {
public:
    using DesktopNotices::DesktopNotices;
    void show(const Notice& notice) override
    {
        shown.push_back(notice);
        // Once a call has come on another thread the flag stays false; later calls on the right
        // thread cannot turn it back.
        on_ui_thread = on_ui_thread && QThread::currentThread() == qApp->thread();
    }
    // Emits the signal by hand, as there is no real desktop notice here to click on.
    void click(NoticeTarget target) { Q_EMIT activated(target); }

    std::vector<Notice> shown;
    // Starts as true, so it means something only after `shown` has an entry; check the size first.
    bool on_ui_thread = true;
};

// The real window and screens over the test's home; the monitor's loop and
// shutdown are driven through a fake, and the desktop's tray is a choice.
class RunningInBackground : public ::testing::Test {
protected:
    // Can be called again after app.reset(), which is how a second run over the same home is made.
    // A failed ASSERT in here leaves only this helper, and the calling test goes on.
    void open(bool tray)
    {
        AppHooks hooks;
        // The app owns the fake, while its calls are noted in the fixture's `monitor_calls`, which
        // a test can read at any time.
        hooks.monitor_control = [this](MonitorService&) -> std::unique_ptr<MonitorControl> {
            auto fake = std::make_unique<FakeMonitor>(monitor_calls);
            monitor = fake.get();
            return fake;
        };
        hooks.splash_services = [] { return ui_test::quick_services(); };
        hooks.tray_available = [tray] { return tray; };
        // The log becomes a child of the object passed in and is deleted with it, so `notices` is
        // good only as long as that object lives.
        hooks.make_notices = [this](QObject* parent, Tray*) {
            notices = new NoticeLog(parent);
            return notices;
        };
        // Reads the field when the hook is called, not now, so a test can set `tools` at any point
        // before open().
        hooks.check_tools = [this] { return tools; };
        // Reports that no children were ended and leaves the processes of the machine running the
        // tests alone.
        hooks.end_leftover_children = [](std::chrono::milliseconds) { return 0; };
        app = std::make_unique<App>(
            [](const std::filesystem::path& data_dir) {
                AppServicesOptions options;
                options.data_dir = data_dir;
                options.credentials = std::make_shared<MemoryCredentialStore>();
                return build_app_services(std::move(options));
            },
            std::move(hooks));
        ASSERT_TRUE(app->start().ok());
        app->show();
        app->show_main();
        app->activateWindow();
        // The window system shows and activates the window some time after the calls above return,
        // so both states are polled.
        ASSERT_TRUE(wait_until([this] { return app->isVisible() && app->isActiveWindow(); }));
    }
    // Answers the next question with its button `name` ("confirm" or
    // "cancel") and notes its text; a question that never comes is noted too.
    void answer_next_question(const char* name)
    {
        // Cleared first, so the text of an earlier question cannot pass for a new one.
        asked.clear();
        // `name` is captured as a bare pointer and used later, when the dialog opens, so it has to
        // outlive this call; the callers pass string literals.
        on_next_modal([this, name](QWidget* dialog) {
            asked = dialog->findChild<QLabel*>(QStringLiteral("message"))->text();
            dialog->findChild<QPushButton*>(QString::fromLatin1(name))->click();
        });
    }
    // Needs open() to have run, and gives null if the screen under that key is of another class.
    CreatorsScreen* creators_screen() const
    {
        return qobject_cast<CreatorsScreen*>(app->screen(QStringLiteral("creators")));
    }
    // Sends the press and release to the widget that has the focus, or to the window when none
    // has, then lets events run so the effect can be checked on return. The focus decides what a
    // key does: Delete in a text entry edits the text.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Window shortcuts need the window active, as a person's keys do; a
        // dialog that just closed may have left no window active.
        if (QApplication::activeWindow() != app.get()) {
            app->activateWindow();
            // A timeout is not an error here; the key is sent all the same and the checks in the
            // test decide.
            wait_until([this] { return QApplication::activeWindow() == app.get(); }, 1000);
        }
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : app.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        ui_test::pump(10);
    }

    // Declared before `app` and so destroyed after it: the home and the call list outlast the app
    // that uses them.
    test::TempHome home;
    std::vector<std::string> monitor_calls;
    FakeMonitor* monitor = nullptr;
    NoticeLog* notices = nullptr;
    binaries::DependencyCheck tools{.ok = true, .missing = {}};
    std::unique_ptr<App> app;
    // Message of the last question answered; empty means none has come since
    // answer_next_question() was called.
    QString asked;
};

// The saved state stands for the next run here: the test reads the flag back instead of opening
// the app a second time.
TEST_F(RunningInBackground, WithATrayClosingHidesTheWindowAndEverythingGoesOn)
{
    open(true);
    Tray* tray = app->background()->tray();
    ASSERT_NE(tray, nullptr);
    std::vector<QString> said;
    QObject::connect(tray, &Tray::said, tray, [&](const QString& title, const QString&) { said.push_back(title); });
    // If closing did ask, this handler would answer and leave the text in `asked`, so the test
    // fails on a check instead of hanging in a dialog.
    answer_next_question("cancel");  // must not be needed

    app->close();
    ASSERT_TRUE(wait_until([this] { return !app->isVisible(); }));
    // The window may be hidden before a late question appears, so events run a little longer
    // before `asked` is judged.
    ui_test::pump(50);
    EXPECT_TRUE(asked.isEmpty()) << "no quit question: " << asked.toStdString();
    EXPECT_EQ(monitor_calls, std::vector<std::string>{"start"}) << "nothing stopped";
    EXPECT_EQ(said, std::vector<QString>{QStringLiteral("Orvella is still running")});

    // Shown again and closed again: the hint is not repeated, in this run or the next.
    tray->action(QStringLiteral("Show Orvella"))->trigger();
    ASSERT_TRUE(wait_until([this] { return app->isVisible(); }));
    app->close();
    ASSERT_TRUE(wait_until([this] { return !app->isVisible(); }));
    EXPECT_EQ(said.size(), 1U);
    EXPECT_TRUE(bool_field(app->window_state()->load(), "tray_hint_shown"));
}

// `name` becomes part of the test's name, so gtest needs it unique and made of letters, digits or
// underscores.
struct QuitCase {
    const char* name;
    bool tray;
    bool keep_running;
};

class ClosingQuits : public RunningInBackground, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(ClosingQuits, WithTheQuestion)
{
    const QuitCase& c = GetParam();
    open(c.tray);
    // Written after the app has started, so closing has to go by the setting as it is at that
    // moment.
    ASSERT_TRUE(set_keep_running_in_tray(*app->settings_store(), c.keep_running).ok());
    answer_next_question("cancel");
    app->close();
    ASSERT_TRUE(wait_until([this] { return !asked.isEmpty(); })) << "no quit question";
    EXPECT_EQ(asked, QStringLiteral("Quit Orvella?"));
    EXPECT_TRUE(app->isVisible());
}

// The first case shows that the setting alone does not hide the window, the second that a tray
// alone does not.
INSTANTIATE_TEST_SUITE_P(RunningInBackground, ClosingQuits,
                         ::testing::Values(QuitCase{"NoTray", false, true}, QuitCase{"SwitchedOff", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The store is checked right after each menu action, while the tooltip is waited for, since it
// follows the store with some delay.
TEST_F(RunningInBackground, TheTrayMenuStartsPausesShowsAndQuitsWithTheQuestion)
{
    open(true);
    for (const char* name : {"alice", "bob"}) {
        ASSERT_TRUE(app->creator_store()->add("tiktok", name).ok());
    }
    Tray* tray = app->background()->tray();
    // Lists the store afresh at each call, so it sees what the menu action wrote and not what the
    // tray shows.
    const auto monitored = [this] {
        int count = 0;
        const auto creators = app->creator_store()->list();
        for (const auto& creator : creators.value()) {
            count += bool_field(creator, "monitoring") ? 1 : 0;
        }
        return count;
    };

    tray->action(QStringLiteral("Start all"))->trigger();
    EXPECT_EQ(monitored(), 2);
    ASSERT_TRUE(wait_until([&] {
        return tray->icon()->toolTip() == QStringLiteral("0 recording \u00b7 2 monitoring");
    })) << tray->icon()->toolTip().toStdString();
    tray->action(QStringLiteral("Pause all"))->trigger();
    EXPECT_EQ(monitored(), 0);
    ASSERT_TRUE(
        wait_until([&] { return tray->icon()->toolTip() == QStringLiteral("0 recording \u00b7 0 monitoring"); }));

    // The window is hidden first, so the quit question has to come up from the tray alone.
    app->close();
    ASSERT_TRUE(wait_until([this] { return !app->isVisible(); }));
    answer_next_question("confirm");
    bool closed = false;
    QObject::connect(app.get(), &App::closed, app.get(), [&] { closed = true; });
    tray->action(QStringLiteral("Quit"))->trigger();
    ASSERT_TRUE(wait_until([&] { return closed; }));
    EXPECT_EQ(asked, QStringLiteral("Quit Orvella?"));
    // Looks for "stop" anywhere in the list, so the other calls noted around it do not matter.
    EXPECT_NE(std::find(monitor_calls.begin(), monitor_calls.end(), "stop"), monitor_calls.end())
        << "the quit sequence ran";
}

TEST_F(RunningInBackground, NoticesReachTheDesktopOnTheUiThreadAndAClickShowsTheirTab)
{
    open(true);
    Notice saved;
    saved.kind = NoticeKind::recording_saved;
    saved.username = "alice";
    app->notifier()->submit(saved);
    // Delivery may come after submit() has returned. Waiting for one entry also makes the two
    // checks below meaningful, as both need a notice to look at.
    ASSERT_TRUE(wait_until([this] { return notices->shown.size() == 1; }));
    EXPECT_EQ(notices->shown[0].kind, NoticeKind::recording_saved);
    EXPECT_TRUE(notices->on_ui_thread);

    app->close();  // to the tray
    ASSERT_TRUE(wait_until([this] { return !app->isVisible(); }));
    // Checked without a wait: the window must be shown and the tab switched by the time the signal
    // returns.
    notices->click(NoticeTarget::recordings);
    EXPECT_TRUE(app->isVisible());
    EXPECT_EQ(app->active_tab(), QStringLiteral("recordings"));
    notices->click(NoticeTarget::logs);
    EXPECT_EQ(app->active_tab(), QStringLiteral("logs"));
}

TEST_F(RunningInBackground, AMissingFfmpegLeavesALineOnTheCreatorsScreen)
{
    // Has to come before open(), because the app asks for the tool check through the hook that
    // reads this field.
    tools = {.ok = false, .missing = {"ffmpeg"}};
    open(false);
    QLabel* warning = creators_screen()->warning_label();
    ASSERT_TRUE(wait_until([&] { return warning->isVisible(); }));
    EXPECT_EQ(warning->text(), missing_tools_warning(config::current_os()));
    EXPECT_TRUE(warning->text().contains(QStringLiteral("sudo apt install ffmpeg")));
}

TEST_F(RunningInBackground, TheWindowAnswersItsKeys)
{
    open(false);
    struct Case {
        int key;
        const char* tab;
    };
    // Key 1 comes last, when another tab is shown, so its press has a change to make.
    for (const auto& c : {Case{Qt::Key_2, "recordings"}, Case{Qt::Key_3, "logs"}, Case{Qt::Key_4, "settings"},
                          Case{Qt::Key_1, "creators"}}) {
        key(c.key, Qt::ControlModifier);
        EXPECT_EQ(app->active_tab(), QString::fromLatin1(c.tab)) << c.tab;
    }

    // Leaves the creators tab first, so Ctrl+F has to switch the tab as well as focus the entry.
    key(Qt::Key_2, Qt::ControlModifier);
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(app->active_tab(), QStringLiteral("creators"));
    EXPECT_TRUE(creators_screen()->entry()->hasFocus());

    // Delete in the entry edits the text; it asks about nothing.
    creators_screen()->entry()->setText(QStringLiteral("alice"));
    // With the cursor before the first letter, Delete removes the "a" and leaves "lice".
    creators_screen()->entry()->setCursorPosition(0);
    answer_next_question("cancel");
    key(Qt::Key_Delete);
    EXPECT_EQ(creators_screen()->entry()->text(), QStringLiteral("lice"));
    EXPECT_TRUE(asked.isEmpty());

    answer_next_question("cancel");
    key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked, QStringLiteral("Quit Orvella?"));
    EXPECT_TRUE(app->isVisible());
}

TEST_F(RunningInBackground, DeleteAsksAboutTheSelectionOfTheScreenShown)
{
    open(false);
    for (const char* name : {"alice", "bob"}) {
        ASSERT_TRUE(app->creator_store()->add("tiktok", name).ok());
    }
    Json record = {{"id", "r1"}, {"username", "alice"}, {"title", "t"}, {"started_at", 1}};
    ASSERT_TRUE(app->recording_store()->add(record).ok());
    creators_screen()->select_all_box()->click();
    // Moves the focus to the window itself, as Delete in a text field would edit text and ask
    // nothing.
    app->setFocus();

    answer_next_question("cancel");
    key(Qt::Key_Delete);
    EXPECT_EQ(asked, QStringLiteral("Delete 2 selected creator(s)?"));

    // The creators were ticked and their removal cancelled, so a Delete that still acted on that
    // screen would ask about them here.
    key(Qt::Key_2, Qt::ControlModifier);
    auto* recordings = qobject_cast<RecordingsScreen*>(app->screen(QStringLiteral("recordings")));
    recordings->refresh();  // the record was added behind the screen's back
    recordings->select_page_box()->click();
    app->setFocus();
    answer_next_question("confirm");
    key(Qt::Key_Delete);
    EXPECT_EQ(asked, QStringLiteral("Delete this recording?"));
    EXPECT_TRUE(app->recording_store()->list().value().empty());
}

TEST_F(RunningInBackground, TabButtonsAreReachedWithTabAndGlyphButtonsHaveNames)
{
    open(false);
    ASSERT_TRUE(app->creator_store()->add("tiktok", "alice").ok());
    for (const auto& tab : TABS) {
        // The focus policy is a set of flags, so the Tab bit is tested whatever else is set.
        EXPECT_TRUE(app->nav_button(QString::fromLatin1(tab.key))->focusPolicy() & Qt::TabFocus) << tab.key;
    }
    app->nav_button(QStringLiteral("logs"))->setFocus(Qt::TabFocusReason);
    // Space presses the focused button, so the tab changes only if the button really took the
    // focus.
    key(Qt::Key_Space);
    EXPECT_EQ(app->active_tab(), QStringLiteral("logs"));

    key(Qt::Key_1, Qt::ControlModifier);
    auto* row = creators_screen()->row(text_field(app->creator_store()->list().value().at(0), "id"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->link_button()->accessibleName(), QStringLiteral("Open the profile of @alice"));
    EXPECT_EQ(row->remove_button()->accessibleName(), QStringLiteral("Remove creator"));
}

TEST_F(RunningInBackground, TheWindowAndTheListChoicesAreRememberedForTheNextRun)
{
    open(false);
    app->setGeometry(30, 40, 900, 640);
    ui_test::choose(creators_screen()->sort_menu(), QStringLiteral("Status"));
    ui_test::choose(creators_screen()->status_menu(), QStringLiteral("Monitoring"));
    auto* recordings = qobject_cast<RecordingsScreen*>(app->screen(QStringLiteral("recordings")));
    ui_test::choose(recordings->sort_menu(), QStringLiteral("Duration"));
    // Read back from the window instead of reusing the numbers above, since the window system may
    // have adjusted them.
    const QRect placed = app->geometry();
    answer_next_question("confirm");
    app->_on_close();
    ASSERT_FALSE(app->isVisible());
    // Ends the first app before the next open(), so the second can know only what was saved in the
    // home.
    app.reset();

    open(false);
    EXPECT_EQ(app->geometry(), placed);
    EXPECT_EQ(creators_screen()->sort_menu()->currentText(), QStringLiteral("Status"));
    EXPECT_EQ(creators_screen()->status_menu()->currentText(), QStringLiteral("Monitoring"));
    // Looked up again, because the earlier pointer went with the first app.
    recordings = qobject_cast<RecordingsScreen*>(app->screen(QStringLiteral("recordings")));
    EXPECT_EQ(recordings->sort_menu()->currentText(), QStringLiteral("Duration"));
    const Json state = app->window_state()->load();
    EXPECT_EQ(state["creators_sort"], "Status");
    EXPECT_EQ(state["window"]["width"], placed.width());
}

TEST(WindowMemory, APlaceOffEveryScreenIsNotRestored)
{
    QWidget window;
    window.setGeometry(10, 10, 300, 200);
    // The numbers are well formed, but no screen reaches 50000, so only the position can be the
    // reason for refusing.
    const Json far_away = {{"window", {{"x", 50000}, {"y", 50000}, {"width", 900}, {"height", 600}}}};
    EXPECT_FALSE(restore_window_geometry(&window, far_away));
    EXPECT_EQ(window.geometry(), QRect(10, 10, 300, 200));
    // Text as x, a negative width and no y or height: refused with a false result, not an
    // exception.
    const Json broken = {{"window", {{"x", "left"}, {"width", -3}}}};
    EXPECT_FALSE(restore_window_geometry(&window, broken));
    EXPECT_TRUE(restore_window_geometry(&window, {{"window", {{"x", 5}, {"y", 6}, {"width", 400}, {"height", 300}}}}));
    EXPECT_EQ(window.geometry(), QRect(5, 6, 400, 300));
}

}  // namespace
}  // namespace orvella::gui
