#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QLabel>
#include <QPushButton>

#include "core/base/config.hpp"
#include "core/monitor/monitor.hpp"
#include "core/services/creator_store.hpp"
#include "gui/app_window.hpp"
#include "gui/screens/creator_row.hpp"
#include "gui/screens/creators.hpp"
#include "gui_support.hpp"
#include "screen_world.hpp"
#include "support/temp_home.hpp"

namespace orvella::gui {
namespace {

using namespace std::chrono_literals;

// The whole window with the real monitor service and real stores; only the
// live checks and the encoder are stand-ins.
class WholeApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Called by the App with the data directory it settled on. It captures the fixture, whose
        // site and recorders supply the factories, so the fixture has to outlive the App.
        const auto build = [this](const std::filesystem::path& data_dir) {
            AppServicesOptions options;
            options.data_dir = data_dir;
            options.make_live_check = site.factory();
            options.make_recorder = recorders.factory();
            // Replaces the wait between passes by 20 ms, whatever number is passed in, so that a
            // creator going live is noticed quickly.
            options.wait_length = [](int) { return std::chrono::milliseconds(20); };
            return build_app_services(std::move(options));
        };
        AppHooks hooks;
        hooks.splash_services = [] {
            SplashServices services;
            // Together these let the splash finish its checks without a network: the tools are
            // present, the ping does nothing, and the latest version equals the current one, so no
            // update is offered.
            services.tools_present = []() -> Result<bool> { return true; };
            services.report_install_ping = [] {};
            services.check_update = [](std::string_view current) {
                UpdateInfo info;
                info.current_version = info.latest_version = std::string(current);
                return info;
            };
            return services;
        };
        app = std::make_unique<App>(build, std::move(hooks));
        // A failure here leaves SetUp early, but googletest still calls TearDown, which is why
        // that one checks its pointers.
        ASSERT_TRUE(app->start().ok());
        app->show();
        // The App is also the context object, so the connection ends with it.
        closed_connection = QObject::connect(app.get(), &App::closed, app.get(), [this] { ++closed; });
    }

    void TearDown() override
    {
        if (app != nullptr && app->monitor_service() != nullptr) {
            // The monitor stops first, so that no pass starts a new recording while the running
            // ones are being stopped. The wait for them is limited to 10 seconds.
            app->monitor_service()->stop();
            app->monitor_service()->stop_all_recordings();
            app->monitor_service()->wait_until_recordings_done(10.0);
        }
        // The predicate is never true, so this simply runs the event loop for 50 ms.
        ui_test::wait_until([] { return false; }, 50);  // posted updates of the jobs
        app.reset();
    }

    // Adds a creator and starts monitoring it. The returned record is the one add() gave, from
    // before monitoring began, and serves mainly for its id.
    Json add_monitored(const std::string& username)
    {
        auto added = app->creator_store()->add("tiktok", username);
        EXPECT_TRUE(added.ok());
        const std::string id = added.value()["id"].get<std::string>();
        EXPECT_TRUE(app->monitor_service()->start_creator(id).ok());
        return added.value();
    }

    // Reads the stored flag afresh on each call. False also stands for a list that cannot be read
    // and for a name that is not in it.
    [[nodiscard]] bool monitoring(const std::string& username) const
    {
        const auto creators = app->creator_store()->list();
        if (!creators) {
            return false;
        }
        for (const auto& creator : creators.value()) {
            if (creator["username"] == username) {
                return creator["monitoring"].get<bool>();
            }
        }
        return false;
    }

    [[nodiscard]] int saved_recordings_of(const std::string& username) const
    {
        int count = 0;
        const auto recordings = app->recording_store()->list();
        if (!recordings) {
            // Keeps an unreadable list apart from an empty one, so a failed read matches neither
            // the 0 nor the 1 the tests expect.
            return -1;
        }
        for (const auto& recording : recordings.value()) {
            count += recording.value("username", std::string()) == username ? 1 : 0;
        }
        return count;
    }

    // Closes the window and answers the question with `answer`, which gets the dialog.
    QString close_and(const std::function<void(QWidget*)>& answer)
    {
        QString asked;
        // Must be set up before close(), which opens the question and returns only once it is
        // answered. The handler runs inside that call, so its references to asked and answer stay
        // valid.
        ui_test::on_next_modal([&](QWidget* dialog) {
            asked = dialog->findChild<QLabel*>(QStringLiteral("message"))->text();
            answer(dialog);
        });
        app->close();
        return asked;
    }

    orvella::test::TempHome home;
    ui_test::ScriptedSite site;
    ui_test::HeldRecorders recorders;
    // Declared after home, site and recorders, so it is destroyed before them even without the
    // reset in TearDown.
    std::unique_ptr<App> app;
    int closed = 0;
    QMetaObject::Connection closed_connection;
};

// Clicks the button with this object name. The dialog must contain it, since the result of the
// search is used directly.
void press(QWidget* dialog, const char* name)
{
    dialog->findChild<QPushButton*>(QString::fromLatin1(name))->click();
}

TEST_F(WholeApp, FirstStartWritesTheSettingsBeforeTheSplashAndTheListsWithTheMainView)
{
    // SetUp has run start-up: the monitor has read its interval from the settings.
    const auto data = home.data_dir();
    EXPECT_TRUE(std::filesystem::exists(data / "settings.json"));
    // The splash is still there, so the main view has not been built and the two list files must
    // not exist yet.
    ASSERT_NE(app->splash(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(data / "creators.json"));
    EXPECT_FALSE(std::filesystem::exists(data / "recordings.json"));

    app->show_main();
    EXPECT_TRUE(ui_test::wait_until([&] {
        return std::filesystem::exists(data / "creators.json") && std::filesystem::exists(data / "recordings.json");
    }));
    EXPECT_EQ(orvella::test::read_file(data / "creators.json"), "[]");
    EXPECT_EQ(orvella::test::read_file(data / "recordings.json"), "[]");
}

TEST_F(WholeApp, QuitStopsAndSavesTheRunningRecordingAndPausesItsCreator)
{
    add_monitored("ann");
    site.set_live("ann", "http://streams.invalid/ann.flv");
    app->show_main();
    // The recording has to be under way before the window closes, as the wording of the question
    // depends on the count.
    ASSERT_TRUE(ui_test::wait_until([this] { return app->monitor_service()->active_recording_count() == 1; }));

    const QString asked = close_and([](QWidget* dialog) { press(dialog, "confirm"); });

    EXPECT_EQ(asked, QStringLiteral("You have 1 recording in progress.\n\n"
                                    "Quit anyway? Active recordings will be stopped and saved first."));
    // Read without a further wait: stopping, saving and closing must all be done by the time
    // close() returns.
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(app->isVisible());
    EXPECT_EQ(app->monitor_service()->active_recording_count(), 0) << "saved within the wait";
    EXPECT_EQ(saved_recordings_of("ann"), 1);
    EXPECT_FALSE(monitoring("ann")) << "the creator starts paused at the next launch";
    // The monitor's own end is waited for separately, since it may come a little after the window
    // has closed.
    EXPECT_TRUE(ui_test::wait_until([this] { return !app->monitor_service()->is_running(); }));
}

TEST_F(WholeApp, ChangesMadeByAnotherProgramShowWithinSecondsAndTheStatusFileGoesAtQuit)
{
    const std::string ann = text_field(add_monitored("ann"), "id");
    app->show_main();
    auto* screen = qobject_cast<CreatorsScreen*>(app->screen(QStringLiteral("creators")));
    ASSERT_NE(screen, nullptr);
    // Looks the row up anew on each call, so no pointer is kept across a refresh of the list. A
    // missing row gives an empty text, which lets the wait below begin before the row exists.
    const auto status_shown = [&](const std::string& id) {
        CreatorRow* row = screen->row(id);
        return row == nullptr ? QString() : row->status_label()->text();
    };
    ASSERT_TRUE(ui_test::wait_until([&] { return status_shown(ann) == QStringLiteral("Monitoring"); }));
    // The file must be seen to exist first, or its absence at the end would prove nothing.
    ASSERT_TRUE(ui_test::wait_until([&] { return std::filesystem::exists(home.data_dir() / "status.json"); }));

    // A command of orvella-headless: its own store over the same file.
    CreatorStore outside(home.data_dir() / "creators.json");
    auto zoe = outside.add("tiktok", "zoe");
    ASSERT_TRUE(zoe.ok());
    ASSERT_TRUE(outside.set_monitoring(ann, false).ok());

    // One wait covers both outside changes: the new creator gets a row, and ann, switched off in
    // the file, turns from Monitoring to Idle.
    EXPECT_TRUE(ui_test::wait_until(
        [&] {
            const auto rows = screen->row_ids();
            return std::find(rows.begin(), rows.end(), text_field(zoe.value(), "id")) != rows.end() &&
                   status_shown(ann) == QStringLiteral("Idle");
        },
        5000))
        << status_shown(ann).toStdString();

    close_and([](QWidget* dialog) { press(dialog, "confirm"); });
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "status.json"));
}

TEST_F(WholeApp, CancelLeavesTheRecordingAndTheWindowAsTheyWere)
{
    add_monitored("ann");
    site.set_live("ann", "http://streams.invalid/ann.flv");
    app->show_main();
    ASSERT_TRUE(ui_test::wait_until([this] { return app->monitor_service()->active_recording_count() == 1; }));

    close_and([](QWidget* dialog) { press(dialog, "cancel"); });

    // The counter shows that App::closed was not emitted, and the checks after it show that
    // nothing was stopped before the answer was known.
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(app->isVisible());
    EXPECT_EQ(app->monitor_service()->active_recording_count(), 1);
    EXPECT_TRUE(app->monitor_service()->is_running());
    EXPECT_TRUE(monitoring("ann"));
    // A recording that is still running is not yet in the saved list.
    EXPECT_EQ(saved_recordings_of("ann"), 0);
}

TEST_F(WholeApp, ARecordingBegunDuringTheQuestionIsStoppedAndSavedToo)
{
    // Monitored but not live, so no recording exists when the window is closed.
    add_monitored("bob");
    app->show_main();
    const QString asked = close_and([this](QWidget* dialog) {
        // Bob goes live while the question is open; the loop keeps running.
        site.set_live("bob", "http://streams.invalid/bob.flv");
        ui_test::wait_until([this] { return app->monitor_service()->active_recording_count() == 1; });
        press(dialog, "confirm");
    });

    // The text was read before bob went live, so it is the plain question without a count.
    // Quitting must therefore look at the recordings again after the answer, not rely on what it
    // found when asking.
    EXPECT_EQ(asked, QStringLiteral("Quit Orvella?"));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(app->monitor_service()->active_recording_count(), 0);
    EXPECT_EQ(saved_recordings_of("bob"), 1);
    EXPECT_FALSE(monitoring("bob"));
    // After the stop request no pass starts another recording.
    ui_test::wait_until([] { return false; }, 200);
    // With waits of 20 ms, the 200 ms just spent would have left room for about ten more passes,
    // and bob is still live.
    EXPECT_EQ(app->monitor_service()->active_recording_count(), 0);
}

}  // namespace
}  // namespace orvella::gui
