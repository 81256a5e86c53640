/*
 * Builds the whole set of application services in a temporary home and checks how the parts are
 * wired: which folder they share, where the monitor gets its values, and when the proxy is read.
 * Each test makes its TempHome first and then goes through built_in or build_app_services, so the
 * folders under test lie in that home. The settings object in the returned services is shared with
 * the monitor and the live checks: a value saved through it shows up in their next call without a
 * new build.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/app_services.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/credentials.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "support/fake_video_site.hpp"
#include "support/log_capture.hpp"
#include "support/log_text.hpp"
#include "support/net_fixtures.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// Builds the services with credentials held by a MemoryCredentialStore. A failed build is recorded
// as a test failure and gives an empty AppServices, so callers assert that a pointer is not null
// before they use the rest.
AppServices built_in(const std::optional<fs::path>& data_dir)
{
    AppServicesOptions options;
    options.data_dir = data_dir;
    options.credentials = std::make_shared<MemoryCredentialStore>();
    auto built = build_app_services(std::move(options));
    if (!built) {
        ADD_FAILURE() << built.error().message;
        return {};
    }
    return std::move(built).value();
}

TEST(AppServices, AreBuiltOverOneDataFolder)
{
    test::TempHome home;
    // Without a given folder the services fall back to the home's data folder; a given one is used
    // as it stands and created.
    for (const auto& given : {std::optional<fs::path>{}, std::optional<fs::path>{home.path() / "elsewhere"}}) {
        const AppServices services = built_in(given);
        ASSERT_NE(services.monitor, nullptr);
        const fs::path folder = given.value_or(home.data_dir());
        EXPECT_EQ(services.data_dir, folder);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(services.settings->path(), folder / "settings.json");
        EXPECT_EQ(services.creators->path(), folder / "creators.json");
        EXPECT_EQ(services.recordings->path(), folder / "recordings.json");
        EXPECT_FALSE(fs::exists(folder / "creators.json")) << "the lists are read at their first use";
        EXPECT_FALSE(services.monitor->is_running()) << "the loop waits for whoever starts it";
    }
}

TEST(AppServices, AFolderThatCannotBeMadeIsAnError)
{
    test::TempHome home;
    // A regular file stands where a parent folder is needed, so creating blocker/data must fail.
    test::write_file(home.path() / "blocker", "x");
    AppServicesOptions options;
    options.data_dir = home.path() / "blocker" / "data";
    auto built = build_app_services(std::move(options));
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().message.find("blocker"), std::string::npos) << built.error().message;
}

TEST(AppServices, TheMonitorTakesItsFolderAndIntervalFromTheSettings)
{
    test::TempHome home;
    const fs::path recordings = home.path() / "rec";
    test::write_file(home.data_dir() / "settings.json",
                     Json{{"recordings_dir", recordings.string()}, {"poll_interval_seconds", 30}}.dump());
    const AppServices services = built_in(home.data_dir());
    ASSERT_NE(services.monitor, nullptr);

    EXPECT_EQ(services.monitor->poll_interval(), 30);
    EXPECT_EQ(services.monitor->recordings_dir().value(), recordings);
    EXPECT_TRUE(fs::is_directory(recordings));

    // A folder saved later applies to the next recording.
    ASSERT_TRUE(services.settings->set_recordings_dir(home.path() / "other").ok());
    EXPECT_EQ(services.monitor->recordings_dir().value(), home.path() / "other");
}

TEST(AppServices, TheLiveChecksReadTheProxyOfTheSettingsBeforeEveryCheck)
{
    test::TempHome home;
    test::FakeVideoSite site;
    test::ScopedEnv web{"ORVELLA_WEB_BASE_URL", site.base_url()};
    test::LogCapture logs;
    site.set_live("alice", "https://cdn.example/alice.flv", "Hi");
    const AppServices services = built_in(home.data_dir());
    ASSERT_NE(services.settings, nullptr);

    ProxySettings refused;
    refused.enabled = true;
    refused.host = "127.0.0.1";
    // The proxy address is a local port on which this test starts no listener, so a check that
    // honours the proxy cannot reach the site.
    refused.port = std::to_string(test::free_port());
    ASSERT_TRUE(services.settings->set_proxy(refused).ok());
    EXPECT_FALSE(services.make_live_check()->check("alice", {}).live);
    // A failed check alone could have other causes; the zero count shows that the site was not
    // asked directly.
    EXPECT_EQ(site.request_count("/@alice/live"), 0) << "the request went round the proxy";

    refused.enabled = false;
    ASSERT_TRUE(services.settings->set_proxy(refused).ok());
    EXPECT_TRUE(services.make_live_check()->check("alice", {}).live) << test::log_text(logs);
    EXPECT_EQ(site.request_count("/@alice/live"), 1);
}

}  // namespace
}  // namespace orvella
