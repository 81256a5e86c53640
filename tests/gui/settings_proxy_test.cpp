#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>

#include <unistd.h>

#include <httplib.h>

#include "core/base/config.hpp"
#include "settings_fixture.hpp"
#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "support/net_fixtures.hpp"

namespace orvella::gui {
namespace {

using settings_test::FlakyCredentials;
using settings_test::SettingsEnv;
using settings_test::UnavailableCredentials;

const QString HOST = QStringLiteral("10.0.0.1");
const QString PORT = QStringLiteral("1080");

TEST(SettingsProxy, InvalidInputIsRefusedBeforeAnythingIsSaved)
{
    struct Case {
        const char* name;
        bool enabled;
        QString host;
        QString port;
        const char* message;
    };
    const Case cases[] = {
        {"port empty", true, QStringLiteral("127.0.0.1"), QString(),
         "Host and port are required when proxy is enabled."},
        {"host blank", true, QStringLiteral("   "), QStringLiteral("8080"),
         "Host and port are required when proxy is enabled."},
        {"port with a letter", true, QStringLiteral("127.0.0.1"), QStringLiteral("80a"), "Port must be a number."},
        {"port negative", true, QStringLiteral("127.0.0.1"), QStringLiteral("-1"), "Port must be a number."},
        {"port in other digits", true, QStringLiteral("127.0.0.1"), QStringLiteral("\uff18\uff10"),
         "Port must be a number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsEnv env;
        const std::string before = env.file_text();
        env.save_proxy(c.enabled, QStringLiteral("http"), c.host, c.port, QStringLiteral("u"), QStringLiteral("p"));
        EXPECT_EQ(env.status(), QString::fromLatin1(c.message));
        EXPECT_EQ(env.file_text(), before);
        EXPECT_EQ(env.vault->get(PROXY_PASSWORD_ACCOUNT).value(), std::nullopt);
    }
}

TEST(SettingsProxy, SwitchedOffProxyKeepsItsFieldsUnchecked)
{
    SettingsEnv env;
    env.save_proxy(false, QStringLiteral("socks5"), QStringLiteral(" proxy.example "), QStringLiteral("80a"),
                   QStringLiteral(" bob "), QStringLiteral(" two blanks "));
    EXPECT_EQ(env.status(), QStringLiteral("Proxy disabled."));
    const Json file = env.file();
    EXPECT_EQ(file["proxy_enabled"], false);
    EXPECT_EQ(file["proxy_scheme"], "socks5");
    EXPECT_EQ(file["proxy_host"], "proxy.example");
    EXPECT_EQ(file["proxy_port"], "80a");
    EXPECT_EQ(file["proxy_username"], "bob");
    EXPECT_EQ(file["proxy_password"], "");
    // The password keeps its blanks, and lives in the credential store only.
    EXPECT_EQ(env.store->get_proxy().password, " two blanks ");
    EXPECT_EQ(env.file_text().find("two blanks"), std::string::npos);
}

TEST(SettingsProxy, SavedMessageNeverShowsCredentials)
{
    struct Case {
        const char* scheme;
        const char* username;
        const char* password;
        const char* shown;
    };
    const Case cases[] = {
        {"socks5", "alice", "s3cret", "Proxy saved: socks5://***@10.0.0.1:1080"},
        {"http", "bob@corp.example", "p@ss:w/rd", "Proxy saved: http://***@10.0.0.1:1080"},
        {"https", "carol", "", "Proxy saved: https://***@10.0.0.1:1080"},
        {"socks5h", "", "ignored without a user", "Proxy saved: socks5h://10.0.0.1:1080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        SettingsEnv env;
        env.save_proxy(true, QString::fromLatin1(c.scheme), HOST, PORT, QString::fromLatin1(c.username),
                       QString::fromLatin1(c.password));
        EXPECT_EQ(env.status(), QString::fromLatin1(c.shown));
        EXPECT_EQ(env.status_color(), qcolor(COLORS["success"]));
        if (*c.username != '\0') {
            EXPECT_FALSE(env.status().contains(QString::fromLatin1(c.username)));
        }
        if (*c.password != '\0') {
            EXPECT_FALSE(env.status().contains(QString::fromLatin1(c.password)));
            EXPECT_EQ(env.file_text().find(c.password), std::string::npos);
        }
    }
}

TEST(SettingsProxy, WithoutAKeyringThePasswordIsKeptForTheSessionAndSaidSo)
{
    struct Case {
        bool enabled;
        const char* message;
    };
    const Case cases[] = {
        {true, "Proxy saved: socks5://***@10.0.0.1:1080. The system keyring did not take the password, so it is "
               "kept for this session only."},
        {false, "Proxy disabled. The system keyring did not take the password, so it is kept for this session only."},
    };
    const std::string password = "hunter2-not-on-disk";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test::LogCapture logs;
        SettingsEnv env(std::make_shared<UnavailableCredentials>());
        env.save_proxy(c.enabled, QStringLiteral("socks5"), HOST, PORT, QStringLiteral("dave"),
                       QString::fromStdString(password));
        EXPECT_EQ(env.status(), QString::fromLatin1(c.message));
        EXPECT_EQ(env.status_color(), qcolor(COLORS["warning"]));
        // Saved all the same, but the password reaches neither the file nor the log.
        EXPECT_EQ(env.file()["proxy_host"], "10.0.0.1");
        EXPECT_EQ(env.file()["proxy_password"], "");
        EXPECT_EQ(env.file_text().find(password), std::string::npos);
        for (const auto& line : logs.lines()) {
            EXPECT_EQ(line.message.find(password), std::string::npos) << line.message;
        }
        // This session still uses it, and the tab shows it again.
        EXPECT_EQ(env.store->get_proxy().password, password);
        env.w().proxy_password->clear();
        env.screen->on_show();
        EXPECT_EQ(env.w().proxy_password->text().toStdString(), password);
    }

    // No password, nothing to keep: the plain message.
    SettingsEnv env(std::make_shared<UnavailableCredentials>());
    env.save_proxy(true, QStringLiteral("http"), HOST, PORT);
    EXPECT_EQ(env.status(), QStringLiteral("Proxy saved: http://10.0.0.1:1080"));
}

// Whatever kept the box empty, saving it then does not delete the password.
TEST(SettingsProxy, APasswordThatCouldNotBeShownSurvivesTheNextSave)
{
    const struct {
        const char* name;
        bool FlakyCredentials::*fault;
    } cases[] = {
        {"the keyring failed", &FlakyCredentials::reading_fails},
        {"the keyring stayed locked and answered no entry", &FlakyCredentials::answers_no_entry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto vault = std::make_shared<FlakyCredentials>();
        SettingsEnv env(vault);
        env.save_proxy(true, QStringLiteral("http"), HOST, PORT, QStringLiteral("dave"), QStringLiteral("kept-secret"));

        (*vault).*c.fault = true;
        env.screen->on_show();  // the box comes up empty
        EXPECT_TRUE(env.w().proxy_password->text().isEmpty());
        env.w().proxy_port->setText(QStringLiteral("8080"));
        env.w().save_proxy->click();
        EXPECT_EQ(env.file()["proxy_port"], "8080");
        EXPECT_EQ(vault->held.get(PROXY_PASSWORD_ACCOUNT).value(), "kept-secret");
        (*vault).*c.fault = false;

        // Once it is shown again, emptying the box does remove it.
        env.screen->on_show();
        EXPECT_EQ(env.w().proxy_password->text(), QStringLiteral("kept-secret"));
        env.w().proxy_password->clear();
        env.w().save_proxy->click();
        EXPECT_EQ(vault->held.get(PROXY_PASSWORD_ACCOUNT).value(), std::nullopt);
    }
}

TEST(SettingsProxy, APasswordSavedOnThisVisitCanBeEmptiedAgain)
{
    auto vault = std::make_shared<FlakyCredentials>();
    SettingsEnv env(vault);
    env.save_proxy(true, QStringLiteral("http"), HOST, PORT, QStringLiteral("dave"), QStringLiteral("typed"));
    EXPECT_EQ(vault->held.get(PROXY_PASSWORD_ACCOUNT).value(), "typed");
    env.w().proxy_password->clear();
    env.w().save_proxy->click();
    EXPECT_EQ(vault->held.get(PROXY_PASSWORD_ACCOUNT).value(), std::nullopt);
}

TEST(SettingsProxy, AnOldPasswordThatCouldNotBeRemovedIsReported)
{
    auto vault = std::make_shared<FlakyCredentials>();
    SettingsEnv env(vault);
    env.save_proxy(true, QStringLiteral("http"), HOST, PORT, QStringLiteral("dave"), QStringLiteral("old-secret"));

    vault->removing_fails = true;
    env.save_proxy(true, QStringLiteral("http"), HOST, PORT, QStringLiteral("dave"), QString());

    EXPECT_EQ(env.status(), QStringLiteral("Proxy saved: http://***@10.0.0.1:1080. The old password could not be "
                                           "removed from the system keyring, so it may be used again after a "
                                           "restart."));
    EXPECT_EQ(env.status_color(), qcolor(COLORS["warning"]));
    EXPECT_EQ(env.store->get_proxy().password, "") << "this session no longer uses it";
}

// Built hidden with the main view, the screen leaves the keyring alone (a
// locked one would prompt at start-up); the first look at the tab asks it.
TEST(SettingsProxy, TheKeyringIsFirstAskedWhenTheTabIsOpened)
{
    auto vault = std::make_shared<FlakyCredentials>();
    SettingsEnv env(vault);
    env.save_proxy(true, QStringLiteral("http"), HOST, PORT, QStringLiteral("dave"), QStringLiteral("stored"));

    vault->lookups = 0;
    env.screen = std::make_unique<SettingsScreen>(nullptr, env.store, env.monitor);
    EXPECT_EQ(vault->lookups, 0);
    EXPECT_EQ(env.w().proxy_host->text(), HOST);
    EXPECT_EQ(env.w().proxy_password->text(), QString());
    // A save before then (the box empty) is no request to delete the password.
    env.w().proxy_port->setText(QStringLiteral("3128"));
    env.screen->_save_proxy();
    EXPECT_EQ(env.store->get_proxy().password, "stored");

    vault->lookups = 0;
    env.screen->on_show();
    EXPECT_EQ(vault->lookups, 1);
    EXPECT_EQ(env.w().proxy_password->text(), QStringLiteral("stored"));
    EXPECT_EQ(env.w().proxy_port->text(), QStringLiteral("3128"));
}

TEST(SettingsProxy, SystemKeyringHoldsThePasswordAcrossStores)
{
    // A service of its own, so that parallel tests do not share the entry.
    // Only the private keyring of scripts/with-keyring: never the user's own.
    if (std::getenv("ORVELLA_KEYRING_PASSWORD") == nullptr) {
        FAIL() << "this test needs a private keyring: run it inside scripts/with-keyring";
    }
    auto keyring = make_platform_credential_store("orvella-gui-test-" + std::to_string(::getpid()));
    SettingsEnv env(keyring);
    env.save_proxy(true, QStringLiteral("socks5h"), HOST, PORT, QStringLiteral("erin"),
                   QStringLiteral("kept in the keyring"));
    ASSERT_EQ(env.status(), QStringLiteral("Proxy saved: socks5h://***@10.0.0.1:1080"));
    EXPECT_EQ(env.file_text().find("kept in the keyring"), std::string::npos);

    // A new store over the same file, as after a restart. The keyring is
    // asked when the tab is first opened, not when the hidden screen is built.
    env.store = std::make_shared<SettingsStore>(env.settings_path(), keyring);
    env.screen = std::make_unique<SettingsScreen>(nullptr, env.store, env.monitor);
    EXPECT_EQ(env.w().proxy_password->text(), QString());
    env.screen->on_show();
    EXPECT_EQ(env.w().proxy_password->text(), QStringLiteral("kept in the keyring"));
    EXPECT_TRUE(keyring->remove(PROXY_PASSWORD_ACCOUNT).ok());
}

TEST(ProxyCheck, ReportsWhetherTheRequestWentThrough)
{
    ProxySettings proxy;
    proxy.username = "fay";
    proxy.password = "pw-9";
    const std::string via = "socks5://fay:pw-9@127.0.0.1:1080";
    const std::string site = "https://www.tiktok.com/";
    struct Case {
        const char* name;
        std::optional<std::string> proxy_url;
        Result<long> answer;
        std::string text;
        std::string_view color;
    };
    const Case cases[] = {
        {"through", via, 200L,
         "Proxy works: https://www.tiktok.com/ answered HTTP 200 through socks5://***@127.0.0.1:1080.",
         COLORS["success"]},
        {"refused by the site", via, 403L,
         "Proxy works, but https://www.tiktok.com/ answered HTTP 403 through socks5://***@127.0.0.1:1080.",
         COLORS["warning"]},
        {"failed", via, Error{"curl: (97) Can't complete SOCKS5 connection via " + via + "\n"},
         "Proxy test failed through socks5://***@127.0.0.1:1080: curl: (97) Can't complete SOCKS5 connection via "
         "socks5://***@127.0.0.1:1080",
         COLORS["danger"]},
        {"no proxy", std::nullopt, 200L, "No proxy in use: https://www.tiktok.com/ answered HTTP 200 without one.",
         COLORS["warning"]},
        {"no proxy, unreachable", std::nullopt, Error{"Could not resolve host: www.tiktok.com"},
         "No proxy in use: https://www.tiktok.com/ could not be reached: Could not resolve host: www.tiktok.com",
         COLORS["danger"]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> asked_proxy;
        std::string asked_url;
        const SiteFetch fetch = [&](const std::string& url, const std::optional<std::string>& through) {
            asked_url = url;
            asked_proxy = through;
            return c.answer;
        };
        const ProxyCheckReport report = check_proxy(fetch, site, c.proxy_url, proxy);
        EXPECT_EQ(asked_url, site);
        EXPECT_EQ(asked_proxy, c.proxy_url);
        EXPECT_EQ(report.text, c.text);
        EXPECT_EQ(report.color, c.color);
    }
    const SiteFetch throws = [](const std::string&, const std::optional<std::string>&) -> Result<long> {
        throw std::runtime_error("broken");
    };
    EXPECT_EQ(check_proxy(throws, site, via, proxy).color, COLORS["danger"]);
}

// The proxy test against a local stand-in for the site, through a real
// SOCKS5 proxy with a password, along the live check's request path.
class ProxyTestButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::SocksProxy::available()) {
            GTEST_SKIP() << "microsocks is not installed (scripts/setup installs it)";
        }
        site.server().Get("/", [this](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(mutex);
            seen.push_back(test::record_request(request));
            response.set_content("<html><body>home</body></html>", "text/html");
        });
        socks = std::make_unique<test::SocksProxy>("gina", "s0cks-pass");
    }

    // Clicks "Test proxy" and waits for the answer.
    void run_test(SettingsEnv& env)
    {
        env.w().test_proxy->click();
        EXPECT_TRUE(env.screen->proxy_test_running());
        EXPECT_FALSE(env.w().test_proxy->isEnabled());
        EXPECT_TRUE(env.status().startsWith(QStringLiteral("Testing ")));
        ASSERT_TRUE(ui_test::wait_until([&] { return !env.screen->proxy_test_running(); }, 30000));
        EXPECT_TRUE(env.w().test_proxy->isEnabled());
    }
    [[nodiscard]] QString socks_display() const
    {
        return QStringLiteral("socks5://***@127.0.0.1:%1").arg(socks->port());
    }
    [[nodiscard]] std::size_t requests() const
    {
        const std::lock_guard lock(mutex);
        return seen.size();
    }

    test::LocalHttpServer site;
    test::ScopedEnv web_base{"ORVELLA_WEB_BASE_URL", site.root_url()};
    std::unique_ptr<test::SocksProxy> socks;
    mutable std::mutex mutex;
    std::vector<test::RecordedRequest> seen;
};

TEST_F(ProxyTestButton, GoesThroughTheProxyAsTypedSavedOrNot)
{
    SettingsEnv env(std::make_shared<MemoryCredentialStore>(), live_check_fetch());
    env.save_proxy(true, QStringLiteral("socks5"), QStringLiteral("127.0.0.1"), QString::number(socks->port()),
                   QStringLiteral("gina"), QStringLiteral("wrong-pass"));
    // The right password, typed but not saved: a proxy is tried before it is kept.
    env.w().proxy_password->setText(QStringLiteral("s0cks-pass"));
    run_test(env);
    EXPECT_EQ(env.status(), QStringLiteral("Proxy works: ") + QString::fromStdString(site.root_url()) +
                                QStringLiteral("/ answered HTTP 200 through ") + socks_display() + QStringLiteral("."));
    EXPECT_EQ(env.status_color(), qcolor(COLORS["success"]));
    ASSERT_EQ(requests(), 1U);
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(seen.front().path, "/");
        EXPECT_NE(seen.front().header("user-agent").find("Chrome/123"), std::string::npos);
    }
    // Testing saves nothing.
    EXPECT_EQ(env.store->get_proxy().password, "wrong-pass");
}

TEST_F(ProxyTestButton, UsesTheStoredPasswordTheBoxCouldNotShow)
{
    auto vault = std::make_shared<FlakyCredentials>();
    SettingsEnv env(vault, live_check_fetch());
    env.save_proxy(true, QStringLiteral("socks5"), QStringLiteral("127.0.0.1"), QString::number(socks->port()),
                   QStringLiteral("gina"), QStringLiteral("s0cks-pass"));
    vault->reading_fails = true;
    env.screen->on_show();
    ASSERT_TRUE(env.w().proxy_password->text().isEmpty());
    vault->reading_fails = false;
    run_test(env);
    EXPECT_EQ(env.status(), QStringLiteral("Proxy works: ") + QString::fromStdString(site.root_url()) +
                                QStringLiteral("/ answered HTTP 200 through ") + socks_display() + QStringLiteral("."));
}

TEST_F(ProxyTestButton, WrongPasswordIsShownWithoutCredentials)
{
    SettingsEnv env(std::make_shared<MemoryCredentialStore>(), live_check_fetch());
    env.save_proxy(true, QStringLiteral("socks5"), QStringLiteral("127.0.0.1"), QString::number(socks->port()),
                   QStringLiteral("gina"), QStringLiteral("wrong-pass"));
    run_test(env);
    EXPECT_TRUE(
        env.status().startsWith(QStringLiteral("Proxy test failed through ") + socks_display() + QStringLiteral(": ")))
        << env.status().toStdString();
    EXPECT_EQ(env.status_color(), qcolor(COLORS["danger"]));
    EXPECT_FALSE(env.status().contains(QStringLiteral("wrong-pass")));
    EXPECT_FALSE(env.status().contains(QStringLiteral("gina")));
    EXPECT_EQ(requests(), 0U);
}

TEST_F(ProxyTestButton, WithTheBoxUntickedTheSiteIsAskedDirectly)
{
    SettingsEnv env(std::make_shared<MemoryCredentialStore>(), live_check_fetch());
    env.save_proxy(true, QStringLiteral("socks5"), QStringLiteral("127.0.0.1"), QString::number(socks->port()),
                   QStringLiteral("gina"), QStringLiteral("s0cks-pass"));
    env.w().proxy_enabled->setChecked(false);
    run_test(env);
    EXPECT_EQ(env.status(), QStringLiteral("No proxy in use: ") + QString::fromStdString(site.root_url()) +
                                QStringLiteral("/ answered HTTP 200 without one."));
    EXPECT_EQ(requests(), 1U);
}

// A switched-on proxy that "Save proxy" would refuse is not tried either.
TEST(SettingsProxy, TestRefusesWhatSaveWouldRefuse)
{
    struct Case {
        const char* name;
        QString host;
        QString port;
        QString message;
    };
    const std::vector<Case> cases = {
        {"no host", QString(), QStringLiteral("1080"),
         QStringLiteral("Host and port are required when proxy is enabled.")},
        {"blank port", QStringLiteral("127.0.0.1"), QStringLiteral("  "),
         QStringLiteral("Host and port are required when proxy is enabled.")},
        {"letter in port", QStringLiteral("127.0.0.1"), QStringLiteral("10a0"),
         QStringLiteral("Port must be a number.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = std::make_shared<std::atomic<int>>(0);
        SettingsEnv env(std::make_shared<MemoryCredentialStore>(),
                        [asked](const std::string&, const std::optional<std::string>&) -> Result<long> {
                            ++*asked;
                            return 200L;
                        });
        env.w().proxy_enabled->setChecked(true);
        env.w().proxy_host->setText(c.host);
        env.w().proxy_port->setText(c.port);
        env.w().test_proxy->click();
        EXPECT_FALSE(env.screen->proxy_test_running());
        EXPECT_TRUE(env.w().test_proxy->isEnabled());
        EXPECT_EQ(env.status(), c.message);
        EXPECT_EQ(env.status_color(), qcolor(COLORS["danger"]));
        ui_test::pump(50);
        EXPECT_EQ(asked->load(), 0);
    }
}

TEST(SettingsProxy, TestAnswerAfterTheScreenIsGoneIsDropped)
{
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    SettingsEnv env(std::make_shared<MemoryCredentialStore>(),
                    [released, answered](const std::string&, const std::optional<std::string>&) -> Result<long> {
                        released.wait();
                        answered->store(true);
                        return 200L;
                    });
    env.w().test_proxy->click();
    ASSERT_TRUE(env.screen->proxy_test_running());
    env.screen.reset();
    release->set_value();
    // The answer is posted right after the request returns; let it arrive.
    ASSERT_TRUE(ui_test::wait_until([&] { return answered->load(); }, 5000));
    ui_test::pump(100);
    // A new screen over the same store works as before.
    env.screen = std::make_unique<SettingsScreen>(nullptr, env.store, env.monitor);
    EXPECT_FALSE(env.screen->proxy_test_running());
    EXPECT_TRUE(env.status().isEmpty());
}

}  // namespace
}  // namespace orvella::gui
