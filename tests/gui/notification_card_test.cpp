/*
 * Drives the notification card of the Settings screen as a user would, by entering text and
 * clicking, and reads the outcome from the status line and from settings.json. CardEnv builds the
 * whole screen over a temporary home, with hooks that answer for the desktop. Because the file is
 * parsed right after a click, the checks show that the click itself saved the value. Sending a
 * test is the asynchronous part: it posts to a local HTTP server and is waited for through
 * test_running().
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <mutex>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/notify/notify_settings.hpp"
#include "settings_fixture.hpp"
#include "support/local_server.hpp"

namespace orvella::gui::settings_test {
namespace {

using ui_test::wait_until;

// The Settings screen with the desktop's tray and mail program as given.
struct CardEnv {
    // The store takes its path from `home`, which works because `home` is declared before it.
    // Destruction runs the other way: the screen goes first, then this reference to the store,
    // then the folder.
    explicit CardEnv(bool tray, bool mail_opens = true)
        : store(std::make_shared<SettingsStore>(home.data_dir() / "settings.json",
                                                std::make_shared<MemoryCredentialStore>()))
    {
        SettingsScreenHooks hooks;
        hooks.tray_available = tray;
        // Opens nothing; the returned flag alone decides what the screen reports. It is captured
        // by value because the hook is used after the constructor's parameters are gone.
        hooks.open_url = [mail_opens](const QUrl&) { return mail_opens; };
        // Answers at once with an empty path, so no dialog opens and holds up the test.
        hooks.choose_folder = [](QWidget*, const QString&, const QString&) { return QString(); };
        screen = std::make_unique<SettingsScreen>(nullptr, store, nullptr, hooks);
        screen->on_show();
    }

    [[nodiscard]] const NotificationCard::Widgets& w() const { return screen->notification_card()->widgets(); }
    // Parsed from disk on each call, so it tells what was saved and not what the store holds in
    // memory.
    [[nodiscard]] Json file() const { return Json::parse(test::read_file(home.data_dir() / "settings.json")); }
    [[nodiscard]] std::string status() const { return w().status->text().toStdString(); }

    test::TempHome home;
    std::shared_ptr<SettingsStore> store;
    std::unique_ptr<SettingsScreen> screen;
};

TEST(NotificationCard, TheTrayBoxFollowsTheDesktopAndSavesAtOnce)
{
    CardEnv without(false);
    EXPECT_FALSE(without.w().keep_running->isEnabled());
    EXPECT_FALSE(without.w().keep_running->isChecked());
    // isHidden() asks about the widget itself and works even if its window is not on screen, where
    // isVisible() would be false for any widget.
    EXPECT_FALSE(without.w().tray_note->isHidden());

    CardEnv with(true);
    EXPECT_TRUE(with.w().keep_running->isEnabled());
    EXPECT_TRUE(with.w().keep_running->isChecked()) << "on by default where a tray exists";
    EXPECT_TRUE(with.w().tray_note->isHidden());
    with.w().keep_running->click();
    EXPECT_EQ(with.file()["keep_running_in_tray"], false);
}

TEST(NotificationCard, EachSwitchIsSavedWhenClicked)
{
    CardEnv env(true);
    const std::pair<QCheckBox*, const char*> switches[] = {{env.w().live_started, "notify_live_started"},
                                                           {env.w().recording_saved, "notify_recording_saved"},
                                                           {env.w().recording_failed, "notify_recording_failed"},
                                                           {env.w().checks_blocked, "notify_checks_blocked"}};
    for (const auto& [box, key] : switches) {
        EXPECT_TRUE(box->isChecked()) << key;
        // Clicked off and on again, so both values are seen in the file. A box tied to another
        // box's key would fail under its own.
        box->click();
        EXPECT_EQ(env.file()[key], false) << key;
        box->click();
        EXPECT_EQ(env.file()[key], true) << key;
    }
}

TEST(NotificationCard, TheAddressIsCheckedSavedAndNeverShownWhole)
{
    CardEnv env(true);
    struct Case {
        const char* typed;
        const char* status;
        const char* stored;  // null: unchanged
    };
    // The cases run in order on one screen: a refused address must leave the stored one alone, and
    // the last case clears what the third saved. In the third, the spaces around the address are
    // dropped. The file keeps user, password and token in full, while the status line shows *** in
    // their place.
    const Case cases[] = {
        {"ftp://files.example/drop", "Not saved: the notification address must start with http:// or https://.",
         nullptr},
        {"https://ntfy.sh/my-secret-topic", "Notification address saved: https://ntfy.sh/***",
         "https://ntfy.sh/my-secret-topic"},
        {"  https://user:pw@gotify.example/message?token=Tok123  ",
         "Notification address saved: https://***@gotify.example/***",
         "https://user:pw@gotify.example/message?token=Tok123"},
        {"", "No notification address: nothing is sent.", ""},
    };
    std::string stored = env.file()["notification_url"];
    for (const auto& c : cases) {
        env.w().url->setText(QString::fromLatin1(c.typed));
        env.w().save_url->click();
        EXPECT_EQ(env.status(), c.status) << c.typed;
        if (c.stored != nullptr) {
            stored = c.stored;
        }
        EXPECT_EQ(env.file()["notification_url"], stored) << c.typed;
    }
    // In this mode the characters show while they are being typed and are masked otherwise.
    EXPECT_EQ(env.w().url->echoMode(), QLineEdit::PasswordEchoOnEdit);
}

TEST(NotificationCard, SendTestPostsToTheTypedAddressAndSaysHowItWent)
{
    test::LocalHttpServer server;
    server.server().set_logger({});
    std::mutex mutex;
    std::vector<Json> received;
    // The pattern takes a POST to any path. Only /broken is answered with 503, so one server
    // provides both the success and the failure.
    server.server().Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard guard(mutex);
        received.push_back(Json::parse(request.body));
        response.status = request.path == "/broken" ? 503 : 200;
    });
    CardEnv env(true);
    // The click only starts the request. Its outcome arrives through the event loop, so the status
    // is read after the wait.
    const auto send = [&](const std::string& url) {
        env.w().url->setText(QString::fromStdString(url));
        env.w().send_test->click();
        EXPECT_TRUE(wait_until([&] { return !env.screen->notification_card()->test_running(); }, 15000));
        return env.status();
    };

    EXPECT_EQ(send(server.root_url() + "/topic-Secret9"), "Test notification sent to " + server.root_url() + "/***.");
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0]["event"], "test");
    EXPECT_EQ(send(server.root_url() + "/broken"),
              "Test notification to " + server.root_url() + "/*** failed: the server answered HTTP 503");
    // The reason given for a failed connection is not pinned down, only that it is called a
    // failure and that the last part of the address is left out.
    const std::string refused = send(test::unreachable_url() + "/hook/Secret9Token");
    EXPECT_NE(refused.find("failed:"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Secret9Token"), std::string::npos) << refused;
    EXPECT_EQ(send("notaddress"), "Cannot send a test: the notification address is not a web address.");
    // The key may be absent or hold an empty text; either one means that no address was saved.
    EXPECT_FALSE(env.file().contains("notification_url") && env.file()["notification_url"] != "")
        << "a test saves nothing";
}

TEST(NotificationCard, AMailProgramThatDoesNotOpenIsSaidOnTheStatusLine)
{
    CardEnv env(false, false);
    // The outcome is read from the screen's own widgets, not through status(), which takes the
    // card's line.
    env.screen->widgets().email_support->click();
    EXPECT_TRUE(env.screen->widgets().status->text().startsWith(QStringLiteral("No mail program could be opened.")))
        << env.screen->widgets().status->text().toStdString();
}

}  // namespace
}  // namespace orvella::gui::settings_test
