#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/text.hpp"
#include "core/capture/browser_request.hpp"
#include "core/capture/tiktok.hpp"
#include "core/platform/http.hpp"
#include "support/fake_video_site.hpp"
#include "support/log_capture.hpp"
#include "support/log_text.hpp"
#include "support/net_fixtures.hpp"
#include "support/temp_home.hpp"
#include "support/test_certificate.hpp"

namespace orvella::browser {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void make_file(const fs::path& path)
{
    test::write_file(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
}

TEST(ImpersonateToolLookup, UsesTheEncoderToolOrderWithItsOwnNames)
{
    test::TempHome home;
    const auto dir = [&home](const std::string& name) { return home.path() / name; };
    binaries::ToolPlaces places;
    places.os = config::Os::Linux;
    std::map<std::string, std::string> env{{"PATH", dir("path").string()}};
    places.env = [&env](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(std::string(name));
        return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    places.managed_bin_dir = [&dir]() -> Result<fs::path> { return dir("managed"); };
    places.tool_dir = dir("tools");
    const auto found = [&places]() {
        auto tool = locate_curl_impersonate(places);
        return tool ? tool.value() : std::nullopt;
    };

    EXPECT_EQ(found(), std::nullopt);
    make_file(dir("path") / "curl-impersonate");
    EXPECT_EQ(found(), dir("path") / "curl-impersonate");
    make_file(dir("tools") / "curl-impersonate");
    EXPECT_EQ(found(), fs::canonical(dir("tools") / "curl-impersonate"));
    make_file(dir("managed") / "curl-impersonate");
    EXPECT_EQ(found(), fs::canonical(dir("managed") / "curl-impersonate"));
    make_file(dir("elsewhere") / "chrome-curl");
    env["CURL_IMPERSONATE_PATH"] = " " + (dir("elsewhere") / "chrome-curl").string() + " ";
    EXPECT_EQ(found(), fs::canonical(dir("elsewhere") / "chrome-curl"));
}

TEST(ImpersonateToolLookup, ABrokenDataFolderDoesNotHideTheTool)
{
    test::TempHome home;
    binaries::ToolPlaces places;
    places.os = config::Os::Linux;
    places.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    places.managed_bin_dir = []() -> Result<fs::path> {
        return Error{"Cannot create folder", std::make_error_code(std::errc::not_a_directory)};
    };
    places.tool_dir = home.path() / "tools";
    make_file(places.tool_dir / "curl-impersonate");

    const auto tool = locate_curl_impersonate(places);

    ASSERT_TRUE(tool.ok()) << tool.error().message;
    EXPECT_EQ(tool.value(), fs::canonical(places.tool_dir / "curl-impersonate"));
}

TEST(ImpersonateToolLookup, SourceTreeRunUsesTheSetUpToolFolder)
{
    // Test programs run from the build tree, like `scripts/run`.
    EXPECT_EQ(curl_impersonate_places().tool_dir, fs::path(ORVELLA_SOURCE_DIR) / ".tools" / "bin");
}

TEST(ImpersonateToolLookup, AnFhsInstallFindsItsPrivateCopyWithoutAnyVariable)
{
    // /usr/bin/orvella from the package: curl-impersonate in /usr/lib/orvella,
    // ffmpeg from the system beside the executable.
    test::TempHome home;
    const fs::path root = fs::canonical(home.path());
    make_file(root / "usr/bin/orvella");
    make_file(root / "usr/bin/ffmpeg");
    make_file(root / "usr/lib/orvella/curl-impersonate");
    test::write_file(root / "usr/share/orvella/icon.png", "png");
    const auto layout = install_layout::layout_for(config::Os::Linux, root / "usr/bin/orvella", "/src");

    for (auto places :
         {curl_impersonate_places(layout, config::Os::Linux), binaries::places_for(layout, config::Os::Linux)}) {
        places.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        places.managed_bin_dir = [&root]() -> Result<fs::path> { return root / "data/bin"; };
        const auto tool = locate_curl_impersonate(places);
        ASSERT_TRUE(tool.ok()) << tool.error().message;
        EXPECT_EQ(tool.value(), root / "usr/lib/orvella/curl-impersonate");
        EXPECT_EQ(binaries::find_tool("ffmpeg", places).value(), root / "usr/bin/ffmpeg");
    }
}

// Splits a curl config into option names and their unquoted values.
std::vector<std::pair<std::string, std::string>> config_entries(const std::string& config)
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t start = 0;
    while (start < config.size()) {
        const auto end = config.find('\n', start);
        const std::string line = config.substr(start, end - start);
        start = end == std::string::npos ? config.size() : end + 1;
        const auto eq = line.find(" = \"");
        if (eq == std::string::npos) {
            entries.emplace_back(line, "");
            continue;
        }
        std::string value;
        for (std::size_t i = eq + 4; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char next = line[++i];
                value.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next);
            } else {
                value.push_back(line[i]);
            }
        }
        entries.emplace_back(line.substr(0, eq), value);
    }
    return entries;
}

TEST(ImpersonateToolConfig, KeepsEveryValueInsideItsOwnOption)
{
    PageRequest request;
    request.url = "http://127.0.0.1/@a\"\nproxy = \"http://evil\"\\\r\toutput = \"/tmp/x\"";
    request.proxy = "socks5h://u:p%22w@127.0.0.1:1080";
    request.timeout = std::chrono::milliseconds(2500);
    const auto entries = config_entries(tool_config(request, fs::path("/tmp/ca \"x\".pem")));

    std::map<std::string, std::vector<std::string>> by_name;
    for (const auto& [name, value] : entries) {
        by_name[name].push_back(value);
    }
    EXPECT_EQ(by_name["url"], std::vector<std::string>{request.url});
    EXPECT_EQ(by_name["proxy"], std::vector<std::string>{*request.proxy});
    EXPECT_EQ(by_name["user-agent"], std::vector<std::string>{std::string(CHROME_USER_AGENT)});
    EXPECT_EQ(by_name["max-time"], std::vector<std::string>{"2.500"});
    EXPECT_EQ(by_name["cacert"], std::vector<std::string>{"/tmp/ca \"x\".pem"});
    EXPECT_FALSE(by_name.contains("output"));
}

TEST(ImpersonateToolConfig, RedirectsFromHttpsStayOnHttps)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.tiktok.com/@a/live", "=https"},
        {"HTTPS://www.tiktok.com/@a/live", "=https"},
        {"http://127.0.0.1:8080/@a/live", "=http,https"},
    };
    for (const auto& [url, allowed] : cases) {
        const auto entries = config_entries(tool_config(PageRequest{url, std::nullopt}, std::nullopt));
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [](const auto& entry) { return entry.first == "proto-redir"; });
        ASSERT_NE(found, entries.end()) << url;
        EXPECT_EQ(found->second, allowed) << url;
    }
}

TEST(ImpersonateToolConfig, NoProxyStillOverridesTheEnvironment)
{
    const auto entries = config_entries(tool_config(PageRequest{"http://127.0.0.1/", std::nullopt}, std::nullopt));
    EXPECT_NE(std::find(entries.begin(), entries.end(), std::pair<std::string, std::string>{"proxy", ""}),
              entries.end());
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == "cacert"; }), 0);
}

std::optional<fs::path> installed_tool()
{
    auto tool = locate_curl_impersonate(curl_impersonate_places());
    return tool ? tool.value() : std::nullopt;
}

// Under ctest the tool's place is given (CURL_IMPERSONATE_PATH, where
// scripts/setup puts it): then a missing tool is a failure, not a skip.
bool tool_promised()
{
    const char* path = std::getenv("CURL_IMPERSONATE_PATH");
    return path != nullptr && *path != '\0';
}

#define REQUIRE_TOOL(tool)                                                                                             \
    const auto tool = installed_tool();                                                                                \
    if (!tool) {                                                                                                       \
        if (tool_promised()) {                                                                                         \
            FAIL() << "curl-impersonate is missing at CURL_IMPERSONATE_PATH; run scripts/setup";                       \
        }                                                                                                              \
        GTEST_SKIP() << "curl-impersonate is not installed (scripts/setup puts it in .tools/bin); "                    \
                        "the fingerprint cannot be checked";                                                           \
    }

TEST(ImpersonateToolRequest, UntrustedValuesCannotAddOptions)
{
    REQUIRE_TOOL(tool);
    test::TempHome home;
    test::FakeVideoSite site;
    site.set_page("a", "page a");
    const fs::path planted = home.path() / "planted";
    PageRequest request;
    request.url = site.base_url() + "/@a/live\"\noutput = \"" + planted.string() + "\"";
    auto page = fetch_with_tool(*tool, request);
    EXPECT_FALSE(fs::exists(planted));
    EXPECT_EQ(site.request_count("/@a/live"), 0);
}

TEST(ImpersonateToolRequest, ReportsStatusBodyAndFailures)
{
    REQUIRE_TOOL(tool);
    test::FakeVideoSite site;
    site.set_page("a", "line one\nline two\n", 503);
    auto page = fetch_with_tool(*tool, PageRequest{site.base_url() + "/@a/live", std::nullopt});
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page.value().status, 503);
    EXPECT_EQ(page.value().body, "line one\nline two\n");

    auto refused = fetch_with_tool(
        *tool, PageRequest{"http://127.0.0.1:" + std::to_string(test::free_port()) + "/", std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("Failed to connect"), std::string::npos) << refused.error().message;

    PageRequest small{site.base_url() + "/@a/live", std::nullopt};
    small.max_body_bytes = 4;
    EXPECT_FALSE(fetch_with_tool(*tool, small));
}

TEST(FallbackRequest, WarnsOncePerProcess)
{
    test::FakeVideoSite site;
    site.set_page("a", "page a");
    test::LogCapture logs;
    binaries::ToolPlaces nowhere;
    nowhere.env = [](std::string_view) { return std::optional<std::string>{}; };
    const bool warned_before = fallback_warning_given();
    for (int i = 0; i < 3; ++i) {
        auto page = fetch_page(PageRequest{site.base_url() + "/@a/live", std::nullopt}, nowhere);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page.value().body, "page a");
    }
    EXPECT_TRUE(fallback_warning_given());
    int warnings = 0;
    for (const auto& line : logs.lines()) {
        warnings += line.level == "WARNING" && line.message.find("Chrome 123") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, warned_before ? 0 : 1) << test::log_text(logs);
    EXPECT_EQ(site.request_count("/@a/live"), 3);
}

bool is_grease(int value)
{
    return (value & 0x0f0f) == 0x0a0a && (value >> 8) == (value & 0xff);
}

// The fingerprint and headers a live check presents, over HTTPS to a local
// site trusted through ORVELLA_CA_BUNDLE.
struct EngineCase {
    const char* name;
    bool impersonated;
};

void PrintTo(const EngineCase& c, std::ostream* os)
{
    *os << c.name;
}

class Fingerprint : public ::testing::TestWithParam<EngineCase> {
protected:
    void SetUp() override
    {
        tool = installed_tool();
        if (GetParam().impersonated && !tool) {
            if (tool_promised()) {
                FAIL() << "curl-impersonate is missing at CURL_IMPERSONATE_PATH; run scripts/setup";
            }
            GTEST_SKIP() << "curl-impersonate is not installed (scripts/setup puts it in .tools/bin); "
                            "the fingerprint cannot be checked";
        }
        site.set_live("alice", "https://cdn.example/alice.flv", "Hi");
    }

    TikTok probe(std::optional<std::string> proxy) const
    {
        ProbeOptions options;
        options.proxy_source = [proxy] { return proxy; };
        options.page_timeout = std::chrono::milliseconds(10000);
        if (GetParam().impersonated) {
            options.fetch_page = [tool = *tool](const PageRequest& r) { return fetch_with_tool(tool, r); };
        } else {
            options.fetch_page = [](const PageRequest& r) { return fetch_with_libcurl(r); };
        }
        return TikTok(std::move(options));
    }

    void expect_chrome_request() const
    {
        const auto hellos = site.client_hellos();
        ASSERT_FALSE(hellos.empty());
        const auto& hello = hellos.back();
        const auto has = [&hello](int type) {
            return std::find(hello.extensions.begin(), hello.extensions.end(), type) != hello.extensions.end();
        };
        const bool grease = std::any_of(hello.extensions.begin(), hello.extensions.end(), is_grease) &&
                            !hello.ciphers.empty() && is_grease(hello.ciphers.front());
        const bool brotli =
            std::find(hello.cert_compression_algorithms.begin(), hello.cert_compression_algorithms.end(), 2) !=
            hello.cert_compression_algorithms.end();
        // Only Chrome's ClientHello carries all of these; libcurl with OpenSSL none.
        EXPECT_EQ(grease, GetParam().impersonated);
        EXPECT_EQ(has(17513), GetParam().impersonated) << "ALPS";
        EXPECT_EQ(has(27) && brotli, GetParam().impersonated) << "compress_certificate with brotli";

        std::map<std::string, std::vector<std::string>> received;
        for (const auto& [name, value] : site.last_headers("/@alice/live")) {
            received[lower(name)].push_back(value);
        }
        for (const auto& [name, value] : chrome_headers()) {
            EXPECT_EQ(received[lower(name)], std::vector<std::string>{value}) << name;
        }
    }

    test::TempHome home;
    test::TestCertificate certificate;
    test::FakeVideoSite site{&certificate};
    test::ScopedEnv trust{"ORVELLA_CA_BUNDLE", certificate.pem_path().string()};
    test::ScopedEnv web{"ORVELLA_WEB_BASE_URL", site.base_url()};
    std::optional<fs::path> tool;
};

TEST_P(Fingerprint, DirectRequestLooksLikeChrome)
{
    auto tiktok = probe(std::nullopt);
    ASSERT_TRUE(tiktok.check_live("alice"));
    EXPECT_EQ(tiktok.get_stream_url(), "https://cdn.example/alice.flv");
    expect_chrome_request();
}

TEST_P(Fingerprint, UntrustedCertificateFails)
{
    test::ScopedEnv no_trust("ORVELLA_CA_BUNDLE", std::nullopt);
    test::LogCapture logs;
    auto tiktok = probe(std::nullopt);
    EXPECT_FALSE(tiktok.check_live("alice"));
    EXPECT_EQ(test::count_logs_containing(logs, "Error checking live status for alice: "), 1) << test::log_text(logs);
    EXPECT_EQ(site.request_count("/@alice/live"), 0);
}

TEST_P(Fingerprint, ProxyWithCredentialsKeepsThePasswordHidden)
{
    if (!test::SocksProxy::available()) {
        GTEST_SKIP() << "microsocks is not installed (scripts/setup installs it)";
    }
    const std::string password = "pa@ss:w/rd s3cret";
    test::SocksProxy socks("orvella", password);
    std::vector<test::ChildProcess> seen;
    std::mutex seen_mutex;
    site.set_on_request([&](const std::string&) {
        auto children = test::child_processes();
        std::lock_guard lock(seen_mutex);
        seen.insert(seen.end(), children.begin(), children.end());
    });
    const std::string encoded = text::percent_encode(password);
    const auto proxy_url = [&](const std::string& pass) {
        return "socks5h://orvella:" + text::percent_encode(pass) + "@127.0.0.1:" + std::to_string(socks.port());
    };
    test::LogCapture logs;

    auto tiktok = probe(proxy_url(password));
    ASSERT_TRUE(tiktok.check_live("alice")) << test::log_text(logs);
    expect_chrome_request();
    const std::string wrong = "wrong-" + password;
    EXPECT_FALSE(probe(proxy_url(wrong)).check_live("alice"));
    EXPECT_EQ(test::count_logs_containing(logs, "Error checking live status for alice: "), 1) << test::log_text(logs);

    for (const auto& secret : {password, encoded, wrong, text::percent_encode(wrong)}) {
        EXPECT_EQ(test::count_logs_containing(logs, secret), 0) << test::log_text(logs);
        for (const auto& child : seen) {
            if (child.pid == socks.pid()) {
                continue;  // the proxy's own command line is the test's business
            }
            EXPECT_EQ(child.command_line.find(secret), std::string::npos) << child.command_line;
            EXPECT_EQ(child.environment.find(secret), std::string::npos);
        }
    }
    if (GetParam().impersonated) {
        const bool tool_seen = std::any_of(seen.begin(), seen.end(), [this](const test::ChildProcess& child) {
            return child.command_line.starts_with(tool->string() + '\0');
        });
        EXPECT_TRUE(tool_seen) << "the tool was not running while the site answered";
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Fingerprint,
                         ::testing::Values(EngineCase{"CurlImpersonate", true}, EngineCase{"LibcurlFallback", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella::browser
