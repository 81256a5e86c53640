#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "core/services/settings.hpp"
#include "settings_fixture.hpp"

namespace orvella::settings_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// No file in the data folder and no log line may hold `secret`.
void expect_nowhere_in_clear(const fs::path& data_dir, const test::LogCapture& logs, const std::string& secret)
{
    for (const auto& entry : fs::recursive_directory_iterator(data_dir)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(test::read_file(entry.path()).find(secret), std::string::npos) << entry.path();
        }
    }
    EXPECT_FALSE(logged(logs, secret));
}

TEST_F(SettingsTest, SetProxyNormalisesTheRecordAndKeepsThePasswordOutOfTheFile)
{
    auto written = store.set_proxy(proxy(true, " SOCKS5 ", " proxy.lan ", " 1080 ", " bob ", " pa ss "));

    ASSERT_TRUE(written.ok()) << written.error().message;
    const Json file = file_json();
    EXPECT_EQ(file["proxy_enabled"], true);
    EXPECT_EQ(file["proxy_scheme"], "socks5");
    EXPECT_EQ(file["proxy_host"], "proxy.lan");
    EXPECT_EQ(file["proxy_port"], "1080");
    EXPECT_EQ(file["proxy_username"], "bob");
    EXPECT_EQ(file["proxy_password"], "");
    EXPECT_EQ(written.value(), file);
    EXPECT_EQ(vault->held(), " pa ss ");
    EXPECT_FALSE(store.password_storage_unavailable());
    EXPECT_EQ(store.get_proxy(), proxy(true, "socks5", "proxy.lan", "1080", "bob", " pa ss "));

    ASSERT_TRUE(store.set_proxy(proxy(false, "ftp", "h", "1", "", "x")).ok());
    EXPECT_EQ(file_json()["proxy_scheme"], "http");
}

TEST_F(SettingsTest, AnEmptyPasswordRemovesTheEntry)
{
    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "h", "1", "u", "secret")).ok());
    ASSERT_EQ(vault->held(), "secret");

    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "h", "1", "u", "")).ok());

    EXPECT_EQ(vault->held(), std::nullopt);
    EXPECT_EQ(store.get_proxy().password, "");
    EXPECT_EQ(store.get_proxy_url(), "http://u:@h:1");
}

struct UrlCase {
    const char* name;
    ProxySettings given;
    std::optional<std::string> url;
};

void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProxyAddress : public SettingsTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(ProxyAddress, IsBuiltFromWhatWasSaved)
{
    ASSERT_TRUE(store.set_proxy(GetParam().given).ok());
    EXPECT_EQ(store.get_proxy_url(), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Saved, ProxyAddress,
    ::testing::Values(UrlCase{"NoUser", proxy(true, "http", "127.0.0.1", "8080", "", ""), "http://127.0.0.1:8080"},
                      UrlCase{"Disabled", proxy(false, "http", "127.0.0.1", "8080", "u", "p"), std::nullopt},
                      UrlCase{"EmptyPort", proxy(true, "http", "127.0.0.1", " ", "", ""), std::nullopt},
                      UrlCase{"UserWithAt", proxy(true, "socks5h", "h", "1080", "me@corp", "p@ss word"),
                              "socks5h://me%40corp:p%40ss%20word@h:1080"},
                      UrlCase{"UserWithoutPassword", proxy(true, "https", "h", "443", "me", ""), "https://me:@h:443"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StoredProxyCase {
    const char* name;
    const char* file;
    ProxySettings expected;
};

void PrintTo(const StoredProxyCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoredProxy : public SettingsTest, public ::testing::WithParamInterface<StoredProxyCase> {};

TEST_P(StoredProxy, ValuesOfAnyKindReadAsAUsableRecord)
{
    write_settings(GetParam().file);
    EXPECT_EQ(store.get_proxy(), GetParam().expected);
    EXPECT_EQ(file_text(), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoredProxy,
    ::testing::Values(
        StoredProxyCase{"NumbersAndFlagsAsText",
                        R"({"proxy_enabled": "yes", "proxy_scheme": "FTP", "proxy_host": 10, "proxy_port": 8080,
                            "proxy_username": false})",
                        proxy(true, "http", "10", "8080", "", "")},
        StoredProxyCase{"NullsAndZeros",
                        R"({"proxy_enabled": 0, "proxy_scheme": null, "proxy_host": null, "proxy_port": 0,
                            "proxy_username": []})",
                        proxy(false, "http", "", "", "", "")},
        StoredProxyCase{"NotTrimmedOnTheWayOut",
                        R"({"proxy_enabled": 1, "proxy_scheme": " Socks5H", "proxy_host": " h ", "proxy_port": " 1 ",
                            "proxy_username": " u "})",
                        proxy(true, "socks5h", " h ", " 1 ", " u ", "")},
        StoredProxyCase{"EmptyTextIsOff", R"({"proxy_enabled": "", "proxy_scheme": 5, "proxy_host": {"a": 1}})",
                        proxy(false, "http", "", "", "", "")},
        StoredProxyCase{"NotAnObject", R"(["proxy_enabled", true])", proxy(false, "http", "", "", "", "")}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr const char* LEGACY_FILE = R"({
  "recordings_dir": null,
  "poll_interval_seconds": 30,
  "proxy_enabled": true,
  "proxy_scheme": "http",
  "proxy_host": "h",
  "proxy_port": "1",
  "proxy_username": "u",
  "proxy_password": "old secret",
  "theme": "dark"
})";

TEST_F(SettingsTest, AClearTextPasswordFromAnEarlierVersionMovesToTheCredentialStore)
{
    write_settings(LEGACY_FILE);
    test::LogCapture logs;

    EXPECT_EQ(store.get_proxy_url(), "http://u:old%20secret@h:1");

    EXPECT_EQ(vault->held(), "old secret");
    Json expected = Json::parse(LEGACY_FILE);
    expected["proxy_password"] = "";
    const Json written = file_json();
    for (const auto& [key, value] : expected.items()) {  // newer defaults may join the file
        EXPECT_EQ(written.value(key, Json()), value) << key;
    }
    EXPECT_EQ(store.get_proxy().password, "old secret");
    expect_nowhere_in_clear(home.data_dir(), logs, "old secret");
}

TEST_F(SettingsTest, AFileThatCannotBeRewrittenAfterTheMoveIsReportedOnce)
{
    write_settings(LEGACY_FILE);
    // A folder where the replacement file goes: every save fails, reads work.
    fs::create_directories(fs::path(file().string() + ".tmp"));
    test::LogCapture logs;

    for (int read = 0; read < 20; ++read) {
        ASSERT_EQ(store.get_proxy().password, "old secret");
        ASSERT_EQ(store.get_proxy_url(), "http://u:old%20secret@h:1");
    }

    EXPECT_EQ(vault->held(), "old secret");
    EXPECT_EQ(file_text(), LEGACY_FILE);
    int warnings = 0;
    for (const auto& message : logs.messages("WARNING")) {
        warnings += message.find("could not be rewritten") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
}

TEST_F(SettingsTest, AClearTextPasswordThatCannotBeMovedStaysInTheFile)
{
    write_settings(LEGACY_FILE);
    vault->reachable = false;
    test::LogCapture logs;

    EXPECT_EQ(store.get_proxy().password, "old secret");
    EXPECT_EQ(store.get_proxy_url(), "http://u:old%20secret@h:1");
    EXPECT_EQ(file_text(), LEGACY_FILE);
    EXPECT_FALSE(logged(logs, "old secret"));

    // Other changes, and saving the same password again, never drop it.
    ASSERT_TRUE(store.set_poll_interval_seconds(120).ok());
    EXPECT_EQ(file_json()["proxy_password"], "old secret");
    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "h", "2", "u", "old secret")).ok());
    EXPECT_EQ(file_json()["proxy_password"], "old secret");
    EXPECT_EQ(file_json()["proxy_port"], "2");

    // Once the store is back, the reads of the checks leave it alone (a
    // locked keyring would prompt at each); the Settings screen's moves it.
    vault->reachable = true;
    EXPECT_EQ(store.get_proxy_url(), "http://u:old%20secret@h:2");
    EXPECT_EQ(store.get_poll_interval_seconds(), 120);
    EXPECT_EQ(file_json()["proxy_password"], "old secret");
    EXPECT_EQ(store.get_proxy().password, "old secret");
    EXPECT_EQ(file_json()["proxy_password"], "");
    EXPECT_EQ(vault->held(), "old secret");
}

TEST_F(SettingsTest, WithoutACredentialStoreANewPasswordLivesInMemoryOnly)
{
    vault->reachable = false;
    test::LogCapture logs;
    std::vector<Json> notified;
    store.add_listener([&](const Json& map) { notified.push_back(map); });

    auto written = store.set_proxy(proxy(true, "http", "h", "1", "u", "new-pass-1"));

    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_TRUE(store.password_storage_unavailable());
    EXPECT_EQ(file_json()["proxy_password"], "");
    EXPECT_EQ(store.get_proxy().password, "new-pass-1");
    EXPECT_EQ(store.get_proxy_url(), "http://u:new-pass-1@h:1");
    ASSERT_EQ(notified.size(), 1U);
    EXPECT_EQ(notified[0]["proxy_password"], "");
    EXPECT_TRUE(logged(logs, "kept in memory"));
    expect_nowhere_in_clear(home.data_dir(), logs, "new-pass-1");

    // Another process starts without it.
    SettingsStore next_run(file(), vault);
    EXPECT_EQ(next_run.get_proxy().password, "");

    // A password passed through the file directly is held back the same way.
    ASSERT_TRUE(store.update(Json{{"proxy_password", "new-pass-2"}}).ok());
    EXPECT_EQ(file_json()["proxy_password"], "");
    EXPECT_EQ(store.get_proxy().password, "new-pass-2");
    expect_nowhere_in_clear(home.data_dir(), logs, "new-pass-2");

    // Clearing it while the store is away must not bring back an older entry.
    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "h", "1", "u", "")).ok());
    EXPECT_EQ(store.get_proxy().password, "");

    // Reachable again: the next save goes to the store and the flag clears.
    vault->reachable = true;
    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "h", "1", "u", "new-pass-3")).ok());
    EXPECT_FALSE(store.password_storage_unavailable());
    EXPECT_EQ(vault->held(), "new-pass-3");
}

TEST_F(SettingsTest, AnUnreadableCredentialStoreGivesAnEmptyPassword)
{
    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "h", "1", "u", "stored")).ok());
    vault->reachable = false;
    test::LogCapture logs;

    ProxySettings read = store.get_proxy();
    EXPECT_EQ(read.password, "");
    EXPECT_TRUE(read.password_unreadable);
    EXPECT_EQ(store.get_proxy_url(), "http://u:@h:1");
    EXPECT_TRUE(logged(logs, "cannot be read from the credential store"));

    // Saving what was read (the port changed) once the store is back must not
    // delete the password that could not be shown.
    vault->reachable = true;
    read.port = "2";
    ASSERT_TRUE(store.set_proxy(read).ok());
    const ProxySettings after = store.get_proxy();
    EXPECT_EQ(after.password, "stored");
    EXPECT_FALSE(after.password_unreadable);
    EXPECT_EQ(after.port, "2");

    // An empty password that was read as empty still removes the entry.
    ProxySettings cleared = after;
    cleared.password.clear();
    ASSERT_TRUE(store.set_proxy(cleared).ok());
    EXPECT_EQ(store.get_proxy().password, "");
}

// The live checks ask for the proxy address before every request; the
// credential store is asked once, and again only after this process changed
// the entry, or from the Settings screen.
TEST_F(SettingsTest, TheChecksAskTheCredentialStoreOnce)
{
    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "h", "1", "u", "first")).ok());
    vault->lookups = 0;
    for (int check = 0; check < 3; ++check) {
        EXPECT_EQ(store.get_proxy_url(), "http://u:first@h:1");
    }
    EXPECT_EQ(vault->lookups, 1);

    // Changed here: the next check sees the new password.
    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "h", "1", "u", "second")).ok());
    EXPECT_EQ(store.get_proxy_url(), "http://u:second@h:1");
    EXPECT_EQ(store.get_proxy_url(), "http://u:second@h:1");
    EXPECT_EQ(vault->lookups, 2);
    test::LogCapture logs;
    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "h", "1", "u", "")).ok());
    EXPECT_EQ(store.get_proxy_url(), "http://u:@h:1");
    EXPECT_EQ(store.get_proxy_url(), "http://u:@h:1");
    EXPECT_EQ(vault->lookups, 3);
    // Said once, since a keyring left locked gives the same answer.
    const auto lines = logs.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& line) {
                                return line.message.find("No proxy password was found") != std::string::npos;
                            }),
              1);

    // "No entry" is an answer too, like a declined unlock prompt: the checks
    // do not ask again, while the Settings screen does, and what it finds
    // serves the checks from then on.
    vault->put("unlocked");
    EXPECT_EQ(store.get_proxy_url(), "http://u:@h:1");
    EXPECT_EQ(vault->lookups, 3);
    EXPECT_EQ(store.get_proxy().password, "unlocked");
    EXPECT_EQ(store.get_proxy_url(), "http://u:unlocked@h:1");
    EXPECT_EQ(vault->lookups, 4);
}

TEST_F(SettingsTest, AFailedLookupIsNotRemembered)
{
    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "h", "1", "u", "stored")).ok());
    vault->reachable = false;
    vault->lookups = 0;
    EXPECT_EQ(store.get_proxy_url(), "http://u:@h:1");
    EXPECT_EQ(store.get_proxy_url(), "http://u:@h:1");
    EXPECT_EQ(vault->lookups, 2);
    vault->reachable = true;
    EXPECT_EQ(store.get_proxy_url(), "http://u:stored@h:1");
    EXPECT_EQ(store.get_proxy_url(), "http://u:stored@h:1");
    EXPECT_EQ(vault->lookups, 3);
}

// A credential store that answers only when let go, like a keyring that waits
// for the user to unlock it.
class WaitingCredentials final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view) override
    {
        std::optional<std::string> seen;
        {
            const std::lock_guard lock(mutex_);
            seen = value_;  // what the entry held when asked
        }
        if (++lookups == 1) {
            asked.set_value();
        }
        answer.wait();
        return seen;
    }
    Status set(std::string_view, std::string_view secret) override
    {
        const std::lock_guard lock(mutex_);
        value_ = std::string(secret);
        return Ok{};
    }
    Status remove(std::string_view) override
    {
        const std::lock_guard lock(mutex_);
        value_.reset();
        return Ok{};
    }

    std::promise<void> asked;
    std::shared_future<void> answer;
    std::atomic<int> lookups{0};

private:
    std::mutex mutex_;
    std::optional<std::string> value_{"secret"};
};

// A store whose keyring waits for the user, and a proxy with a user name, so
// that the proxy address needs the password.
class SettingsWithWaitingKeyring : public SettingsTest {
protected:
    void SetUp() override
    {
        write_settings(R"({"proxy_enabled": true, "proxy_host": "h", "proxy_port": "1", "proxy_username": "u"})");
        keyring->answer = let_go.get_future().share();
    }
    // A proxy address lookup, returned once it waits on the keyring.
    std::future<std::optional<std::string>> first_lookup()
    {
        auto url = std::async(std::launch::async, [this] { return waiting.get_proxy_url(); });
        if (asked.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the credential store was never asked";
            let_go.set_value();  // or the lookup's end would be waited for forever
        }
        return url;
    }

    std::shared_ptr<WaitingCredentials> keyring = std::make_shared<WaitingCredentials>();
    std::future<void> asked = keyring->asked.get_future();
    std::promise<void> let_go;
    SettingsStore waiting{file(), keyring};
};

TEST_F(SettingsWithWaitingKeyring, NoOtherSettingWaitsForIt)
{
    auto url = first_lookup();
    auto interval = std::async(std::launch::async, [this] { return waiting.get_poll_interval_seconds(); });
    auto saved = std::async(std::launch::async, [this] { return waiting.set_poll_interval_seconds(30).ok(); });
    const bool interval_answered = interval.wait_for(10s) == std::future_status::ready;
    const bool saved_answered = saved.wait_for(10s) == std::future_status::ready;
    let_go.set_value();

    EXPECT_TRUE(interval_answered) << "a reader waited for the credential store";
    EXPECT_TRUE(saved_answered) << "a writer waited for the credential store";
    EXPECT_EQ(url.get(), "http://u:secret@h:1");
    EXPECT_TRUE(saved.get());
    EXPECT_EQ(waiting.get_poll_interval_seconds(), 30);
}

TEST_F(SettingsWithWaitingKeyring, ChecksThatAskTogetherRaiseOnePrompt)
{
    auto first = first_lookup();
    auto second = std::async(std::launch::async, [this] { return waiting.get_proxy_url(); });
    // Time for the second to reach the store; it must wait for the first
    // one's answer instead of asking itself.
    std::this_thread::sleep_for(100ms);
    let_go.set_value();
    EXPECT_EQ(first.get(), "http://u:secret@h:1");
    EXPECT_EQ(second.get(), "http://u:secret@h:1");
    EXPECT_EQ(keyring->lookups, 1);
}

TEST_F(SettingsWithWaitingKeyring, ALookupThatOverlapsAChangeIsNotKept)
{
    auto url = first_lookup();
    ASSERT_TRUE(waiting.set_proxy(proxy(true, "http", "h", "1", "u", "changed")).ok());
    let_go.set_value();
    EXPECT_EQ(url.get(), "http://u:secret@h:1");  // answered as asked, before the change
    EXPECT_EQ(waiting.get_proxy_url(), "http://u:changed@h:1");
    EXPECT_EQ(waiting.get_proxy_url(), "http://u:changed@h:1");
    EXPECT_EQ(keyring->lookups, 2);
}

// The real Secret Service, as scripts/with-keyring provides it.
class SettingsWithSecretService : public SettingsTest {
protected:
    void SetUp() override
    {
        if (std::getenv("ORVELLA_KEYRING_PASSWORD") == nullptr) {
            // Never touch the keyring of the person running the tests.
            FAIL() << "run inside scripts/with-keyring, which provides a private keyring";
        }
    }
    static std::optional<std::string> entry()
    {
        return make_platform_credential_store("Orvella")->get("proxy_password").value();
    }
};

TEST_F(SettingsWithSecretService, ThePasswordLivesInTheApplicationsEntry)
{
    SettingsStore real(file());

    ASSERT_TRUE(real.set_proxy(proxy(true, "socks5", "h", "1080", "u", "k\xc3\xa9y ring")).ok());
    EXPECT_EQ(entry(), "k\xc3\xa9y ring");
    EXPECT_EQ(file_json()["proxy_password"], "");
    EXPECT_EQ(SettingsStore(file()).get_proxy_url(), "socks5://u:k%C3%A9y%20ring@h:1080");

    ASSERT_TRUE(real.set_proxy(proxy(true, "socks5", "h", "1080", "u", "")).ok());
    EXPECT_EQ(entry(), std::nullopt);

    write_settings(LEGACY_FILE);
    EXPECT_EQ(real.get_proxy().password, "old secret");
    EXPECT_EQ(entry(), "old secret");
    EXPECT_EQ(file_json()["proxy_password"], "");
    ASSERT_TRUE(make_platform_credential_store("Orvella")->remove("proxy_password").ok());
}

}  // namespace
}  // namespace orvella::settings_test
