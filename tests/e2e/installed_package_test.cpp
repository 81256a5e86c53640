/*
 * Unpacks the built Debian package into a temporary folder and checks that its programs work from
 * there. The first two tests look at the layout, the bundled curl-impersonate, the unit file and
 * the `list` command without opening a window. The last runs the desktop program on a private X
 * server against a fake TLS site, and judges it by its pixels, its window icon and the cipher list
 * it offers. Without a package named in the environment the tests are skipped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "core/capture/browser_request.hpp"
#include "core/platform/install_layout.hpp"
#include "core/platform/process.hpp"
#include "core/services/creator_store.hpp"
#include "desktop_session.hpp"
#include "e2e_support.hpp"
#include "gui/window_icon.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_video_site.hpp"
#include "support/temp_home.hpp"
#include "support/test_certificate.hpp"

namespace orvella::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string CREATOR = "package_creator";

// Both bytes must be equal and end in the hex digit a. 0x1a1a passes, 0x1a2a fails the second
// comparison and 0x1301 the first.
bool is_grease(int value)
{
    return (value & 0x0f0f) == 0x0a0a && (value >> 8) == (value & 0xff);
}

// Only curl-impersonate's Chrome fingerprint starts its cipher list with a
// GREASE value; libcurl with OpenSSL never does.
bool saw_chrome_hello(const test::FakeVideoSite& site)
{
    // One matching hello is enough, as other clients may have connected as well. The empty check
    // guards front().
    for (const auto& hello : site.client_hellos()) {
        if (!hello.ciphers.empty() && is_grease(hello.ciphers.front())) {
            return true;
        }
    }
    return false;
}

// The Debian package that scripts/package built (ORVELLA_PACKAGE_DEB, set by
// scripts/test), unpacked with dpkg -x into a folder of its own: the tree an
// installation lays out under /, somewhere else.
class InstalledPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* deb = std::getenv("ORVELLA_PACKAGE_DEB");
        if (deb == nullptr || *deb == '\0') {
            GTEST_SKIP() << "ORVELLA_PACKAGE_DEB is not set (scripts/test builds the package and sets it)";
        }
        // dpkg -x only extracts the files: nothing is registered with the system, no package
        // scripts run and no root rights are needed.
        auto unpacked = process::run_and_capture({"/usr/bin/dpkg", "-x", deb, root.string()});
        ASSERT_TRUE(unpacked.ok()) << unpacked.error().message;
        ASSERT_EQ(unpacked.value().exit_code, 0) << unpacked.value().output;
        ASSERT_TRUE(fs::is_regular_file(executable)) << executable;
    }

    test::TempHome home;
    // Resolving links here keeps the path comparisons below from failing on two spellings of one
    // folder. canonical() throws when the folder does not exist, so home has to be declared first.
    fs::path root = fs::canonical(home.path()) / "root";
    fs::path executable = root / "usr/bin/orvella";
};

// Starts from nothing but the path of the executable, as the installed program has to, and follows
// it to the icon and the tool.
TEST_F(InstalledPackage, LayoutRulesFindTheIconAndCurlImpersonateFromTheExecutable)
{
    const auto layout = install_layout::layout_for(config::Os::Linux, executable, "/nowhere");
    EXPECT_TRUE(layout.packaged);
    EXPECT_EQ(layout.resources_dir, root / "usr/share/orvella");
    EXPECT_EQ(layout.private_tools_dir, root / "usr/lib/orvella");
    EXPECT_EQ(gui::find_icon(gui::icon_search_dirs(layout)), root / "usr/share/orvella/icon.png");

    auto places = browser::curl_impersonate_places(layout, config::Os::Linux);
    // Closes the other ways to find a tool: PATH leads nowhere, all other variables read as unset,
    // and the managed folder lies in the fresh home. What is found must then come from the
    // package.
    places.env = [](std::string_view name) -> std::optional<std::string> {
        return name == "PATH" ? std::optional<std::string>("/nonexistent") : std::nullopt;
    };
    places.managed_bin_dir = [this]() -> Result<fs::path> { return home.data_dir() / "bin"; };
    const auto tool = browser::locate_curl_impersonate(places);
    ASSERT_TRUE(tool.ok()) << tool.error().message;
    // Must stop the test on a mismatch, because the next step dereferences the found path.
    ASSERT_EQ(tool.value(), root / "usr/lib/orvella/curl-impersonate");
    auto version = process::run_and_capture({tool.value()->string(), "--version"});
    ASSERT_TRUE(version.ok()) << version.error().message;
    EXPECT_EQ(version.value().exit_code, 0);
    // An ordinary curl built with OpenSSL would run just as well, so the TLS library it names
    // tells the two apart.
    EXPECT_NE(version.value().output.find("BoringSSL"), std::string::npos) << version.value().output;
}

TEST_F(InstalledPackage, CarriesTheServiceWithItsUnitAndManualPage)
{
    const fs::path headless = root / "usr/bin/orvella-headless";
    ASSERT_TRUE(fs::is_regular_file(headless));
    EXPECT_TRUE(fs::is_regular_file(root / "usr/share/man/man1/orvella-headless.1.gz"));
    const std::string unit = test::read_file(root / "usr/lib/systemd/user/orvella-headless.service");
    // The line break in the searched text pins the end of the command, so extra arguments would
    // fail. The path is the one after a real installation, not the unpacked tree's.
    EXPECT_NE(unit.find("ExecStart=/usr/bin/orvella-headless run\n"), std::string::npos) << unit;

    fs::create_directories(home.data_dir());
    // Writes the list through the application's own store, so the packaged program reads a file in
    // the current format. A creator just added is not monitored, hence the "off" below.
    CreatorStore creators(home.data_dir() / "creators.json");
    ASSERT_TRUE(creators.add("tiktok", CREATOR).ok());
    auto listed = process::run_and_capture({headless.string(), "list"});
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    EXPECT_EQ(listed.value().exit_code, 0) << listed.value().output;
    EXPECT_NE(listed.value().output.find(CREATOR + "  off\n"), std::string::npos) << listed.value().output;
}

TEST_F(InstalledPackage, StartsAndUsesItsOwnCurlImpersonateAndIcon)
{
    // Nothing points at a tool: no override, and a search path without the
    // source tree's copy. Only /usr/lib/orvella of the unpacked tree has one.
    test::ScopedEnv no_override("CURL_IMPERSONATE_PATH", std::nullopt);
    test::ScopedEnv path("PATH", std::string("/usr/bin:/bin"));
    const auto desktop = DesktopSession::start();
    ASSERT_NE(desktop, nullptr) << "no X server";
    test::FakeBackend backend;
    const test::ScopedEnv api = backend.use_as_api();
    const test::TestCertificate certificate;
    // The fingerprint is part of the TLS handshake, so the site needs a certificate; over plain
    // HTTP there would be no client hello to examine.
    test::FakeVideoSite site(&certificate);
    site.set_offline(CREATOR);
    test::ScopedEnv web("ORVELLA_WEB_BASE_URL", site.base_url());
    test::ScopedEnv trusted("ORVELLA_CA_BUNDLE", certificate.pem_path().string());
    test::ScopedEnv platform("QT_QPA_PLATFORM", std::string("xcb"));

    fs::create_directories(home.data_dir());
    test::write_file(home.data_dir() / "settings.json", R"({"poll_interval_seconds": 5})");
    CreatorStore creators(home.data_dir() / "creators.json");
    ASSERT_TRUE(creators.add("tiktok", CREATOR).ok());
    // Gives the app a creator to check, which is what brings it to the site.
    ASSERT_TRUE(creators.set_monitoring_all(true).ok());

    auto started = process::Child::spawn({executable.string()}, process::Output::Capture);
    ASSERT_TRUE(started) << started.error().message;
    auto app = std::move(started).value();
    std::string log;
    // Fills log while the app runs. The variable may be read only after finish() has joined the
    // thread.
    std::thread reader([&] {
        if (auto text = app->read_output()) {
            log = std::move(text).value();
        }
    });
    // Asks the app to stop and kills it after 40 s, so that the join cannot hang. Nothing between
    // the thread's start and this call may return early, because destroying a joinable thread ends
    // the test program; the checks until then are therefore kept as values and asserted later.
    const auto finish = [&] {
        if (!app->ended()) {
            (void)app->terminate();
            if (auto ended = app->wait_for(40s); !ended || !ended.value()) {
                (void)app->kill();
                (void)app->wait();
            }
        }
        reader.join();
    };

    const auto window = desktop->find_window("Orvella", 30s);
    // More than 1500 of the area's 400 x 70 = 28,000 pixels must have the colour, about one in
    // twenty. A window that is mapped but not yet painted does not count.
    const bool main_view =
        window &&
        eventually([&] { return count_colour(desktop->picture(*window), QRect(700, 64, 400, 70), "#1a7f4f") > 1500; },
                   30s);
    std::optional<QImage> icon;
    // The icon property may be set after the window shows, so it is polled, and the image found is
    // kept for the checks after the app has gone.
    const bool has_icon = window && eventually(
                                        [&] {
                                            icon = desktop->window_icon(*window);
                                            return icon.has_value();
                                        },
                                        10s);
    // Skipped when the main view never came, which saves a 30 s wait in a test that has already
    // failed.
    const bool impersonated = main_view && eventually([&] { return saw_chrome_hello(site); }, 30s);
    finish();

    ASSERT_TRUE(window) << "the window never appeared\n" << log;
    EXPECT_TRUE(main_view) << "no main view\n" << log;
    ASSERT_TRUE(has_icon) << "the window has no icon: icon.png was not found in share/orvella";
    // The record mark: the accent colour in the middle, white near the corner.
    const QColor middle = icon->pixelColor(icon->width() / 2, icon->height() / 2);
    // Allows for scaling and smoothing: red is 226 here, so 214 to 238 passes.
    EXPECT_NEAR(middle.red(), 0xe2, 12);
    EXPECT_NEAR(middle.green(), 0x3d, 12);
    EXPECT_NEAR(middle.blue(), 0x2d, 12);
    EXPECT_EQ(icon->pixelColor(icon->width() / 5, icon->height() / 5), QColor(Qt::white));
    EXPECT_TRUE(impersonated) << "no live check with Chrome's fingerprint reached the site\n" << log;
    EXPECT_EQ(log.find("curl-impersonate was not found"), std::string::npos) << log;
    // Compared as an optional, so a missing exit status fails just as a non-zero one does.
    EXPECT_EQ(app->exit_code(), std::optional<int>(0)) << log;
}

}  // namespace
}  // namespace orvella::e2e
