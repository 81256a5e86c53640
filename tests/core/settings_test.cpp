#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/services/settings.hpp"
#include "settings_fixture.hpp"
#include "support/json_keys.hpp"
#include "support/log_capture.hpp"
#include "support/scratch_mount.hpp"

namespace orvella::settings_test {
namespace {

namespace fs = std::filesystem;
using test::keys_of;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<fs::path> corrupt_copies(const fs::path& file)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

TEST_F(SettingsTest, FirstReadWritesTheDefaultsInOrder)
{
    auto loaded = store.load();

    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded.value(), default_settings());
    EXPECT_THAT(keys_of(loaded.value()),
                ElementsAre("recordings_dir", "poll_interval_seconds", "proxy_enabled", "proxy_scheme", "proxy_host",
                            "proxy_port", "proxy_username", "proxy_password", "keep_running_in_tray",
                            "notify_live_started", "notify_recording_saved", "notify_recording_failed",
                            "notify_checks_blocked", "notification_url", "max_requests_per_second",
                            "join_parts_automatically", "min_free_space_mb"));
    EXPECT_EQ(file_text(), DEFAULT_TEXT);
}

// The notification address may hold a token: whatever writes the file, and
// whatever mode it had, it is the owner's alone afterwards.
TEST_F(SettingsTest, TheFileIsTheOwnersAloneAfterEveryWrite)
{
    const mode_t old_mask = ::umask(022);
    const std::vector<std::pair<const char*, std::function<bool()>>> writes{
        {"first read", [&] { return store.load().ok(); }},
        {"update",
         [&] {
             return store.update(Json{{"notification_url", "https://hooks.example/t/secret"}}).ok();
         }},
        {"save", [&] { return store.save(default_settings()).ok(); }},
        {"typed setter", [&] { return store.set_poll_interval_seconds(30).ok(); }},
        {"damaged file replaced", [&] {
             test::write_file(file(), "{");
             return store.load().ok();
         }}};
    for (const auto& [what, write] : writes) {
        if (fs::exists(file())) {
            fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
        }
        ASSERT_TRUE(write()) << what;
        EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << what;
    }
    ::umask(old_mask);
}

TEST_F(SettingsTest, APartialFileReadsOverTheDefaultsAndTheNextChangeWritesAllKeys)
{
    write_settings(R"({"poll_interval_seconds": 30})");

    Json expected = default_settings();
    expected["poll_interval_seconds"] = 30;
    EXPECT_EQ(store.load().value(), expected);
    EXPECT_EQ(file_text(), R"({"poll_interval_seconds": 30})");

    ASSERT_TRUE(store.update(Json{{"proxy_host", "h"}}).ok());
    std::string text = DEFAULT_TEXT;
    text.replace(text.find("60"), 2, "30");
    text.replace(text.find("\"proxy_host\": \"\""), 16, "\"proxy_host\": \"h\"");
    EXPECT_EQ(file_text(), text);
}

TEST_F(SettingsTest, OtherKeysAreKeptAfterTheKnownOnes)
{
    write_settings(R"({"theme": "dark", "poll_interval_seconds": 30, "window": {"w": 3}, "recordings_dir": null})");
    EXPECT_EQ(store.load().value()["theme"], "dark");

    ASSERT_TRUE(store.set_poll_interval_seconds(120).ok());

    EXPECT_THAT(keys_of(file_json()),
                ElementsAre("recordings_dir", "poll_interval_seconds", "proxy_enabled", "proxy_scheme", "proxy_host",
                            "proxy_port", "proxy_username", "proxy_password", "keep_running_in_tray",
                            "notify_live_started", "notify_recording_saved", "notify_recording_failed",
                            "notify_checks_blocked", "notification_url", "max_requests_per_second",
                            "join_parts_automatically", "min_free_space_mb", "theme", "window"));
    EXPECT_EQ(file_json()["poll_interval_seconds"], 120);
    EXPECT_EQ(file_json()["window"], (Json{{"w", 3}}));
}

TEST_F(SettingsTest, PartsAndFreeSpaceSettingsReadAndStoreWhatTheyMean)
{
    EXPECT_FALSE(store.get_join_parts_automatically());
    EXPECT_EQ(store.get_min_free_space_mb(), 2048);

    ASSERT_TRUE(store.set_join_parts_automatically(true).ok());
    ASSERT_TRUE(store.set_min_free_space_mb(Json("500")).ok());
    EXPECT_TRUE(store.get_join_parts_automatically());
    EXPECT_EQ(file_json()["min_free_space_mb"], 500);

    ASSERT_TRUE(store.set_min_free_space_mb(Json(-1)).ok());
    EXPECT_EQ(file_json()["min_free_space_mb"], 2048) << "what is not a size stores the default";
    write_settings(R"({"join_parts_automatically": "yes", "min_free_space_mb": "lots"})");
    EXPECT_TRUE(store.get_join_parts_automatically());
    EXPECT_EQ(store.get_min_free_space_mb(), 2048);
}

TEST_F(SettingsTest, SaveReplacesEverySettingWhileUpdateKeepsTheRest)
{
    ASSERT_TRUE(store.set_poll_interval_seconds(30).ok());
    ASSERT_TRUE(store.set_recordings_dir(home.path() / "rec").ok());

    auto saved = store.save(Json{{"proxy_enabled", true}});
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value()["recordings_dir"], nullptr);
    EXPECT_EQ(saved.value()["poll_interval_seconds"], 60);
    EXPECT_EQ(file_json(), saved.value());

    auto updated = store.update(Json{{"proxy_host", "h"}});
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(updated.value()["proxy_enabled"], true);
    EXPECT_EQ(updated.value()["proxy_host"], "h");
}

TEST_F(SettingsTest, SaveAndUpdateRefuseAnythingButAnObject)
{
    write_settings(R"({"poll_interval_seconds": 30})");
    for (const Json& bad : {Json::array({1}), Json(5), Json(nullptr), Json("x")}) {
        EXPECT_FALSE(store.save(bad).ok()) << bad.dump();
        EXPECT_FALSE(store.update(bad).ok()) << bad.dump();
    }
    EXPECT_EQ(file_text(), R"({"poll_interval_seconds": 30})");
}

struct IntervalCase {
    const char* stored;  // the raw JSON value, or "" for a missing key
    int expected;
};

void PrintTo(const IntervalCase& c, std::ostream* os)
{
    *os << (*c.stored ? c.stored : "missing");
}

class IntervalRead : public SettingsTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalRead, IsAlwaysAValidOptionAndLeavesTheFileAlone)
{
    const std::string text = *GetParam().stored ? std::string(R"({"poll_interval_seconds": )") + GetParam().stored + "}"
                                                : std::string(R"({"proxy_host": "h"})");
    write_settings(text);

    EXPECT_EQ(store.get_poll_interval_seconds(), GetParam().expected);
    EXPECT_EQ(file_text(), text);
}

INSTANTIATE_TEST_SUITE_P(Stored, IntervalRead,
                         ::testing::Values(IntervalCase{"45", 60}, IntervalCase{"\"120\"", 120},
                                           IntervalCase{"30.9", 30}, IntervalCase{"true", 60}, IntervalCase{"600", 600},
                                           IntervalCase{"\" 15 \"", 15}, IntervalCase{"\"30.5\"", 60},
                                           IntervalCase{"\"abc\"", 60}, IntervalCase{"null", 60},
                                           IntervalCase{"[30]", 60}, IntervalCase{"{\"s\": 30}", 60},
                                           IntervalCase{"-5", 60}, IntervalCase{"", 60}));

TEST_F(SettingsTest, SettingTheIntervalStoresAValidOptionOrTheDefault)
{
    const std::pair<Json, int> cases[] = {
        {Json(7), 60},       {Json("15"), 15}, {Json(300), 300},        {Json("soon"), 60},
        {Json(nullptr), 60}, {Json(30.9), 30}, {Json::array({10}), 60}, {Json(false), 60},
    };
    for (const auto& [value, stored] : cases) {
        auto written = store.set_poll_interval_seconds(value);
        ASSERT_TRUE(written.ok()) << value.dump();
        EXPECT_EQ(file_json()["poll_interval_seconds"], stored) << value.dump();
        EXPECT_EQ(store.get_poll_interval_seconds(), stored) << value.dump();
    }
}

TEST_F(SettingsTest, BlankOrAbsentRecordingsFolderMeansTheDefault)
{
    ASSERT_TRUE(store.set_recordings_dir(home.path() / "custom").ok());
    for (const std::optional<fs::path>& blank : {std::optional<fs::path>("   "), std::optional<fs::path>()}) {
        ASSERT_TRUE(store.set_recordings_dir(home.path() / "custom").ok());
        ASSERT_TRUE(store.set_recordings_dir(blank).ok());
        EXPECT_EQ(file_json()["recordings_dir"], nullptr);
    }
    auto folder = store.get_recordings_dir();
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    EXPECT_EQ(folder.value(), home.path() / "Videos" / "Orvella");
    EXPECT_TRUE(fs::is_directory(folder.value()));
}

TEST_F(SettingsTest, RecordingsFolderIsStoredAbsoluteResolvedAndCreated)
{
    const fs::path real_home = fs::canonical(home.path());
    fs::create_directories(home.path() / "real");
    fs::create_directory_symlink(home.path() / "real", home.path() / "link");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(home.path());

    const std::pair<std::string, fs::path> cases[] = {
        {"~/Rec/Ann", real_home / "Rec" / "Ann"},
        {"relative/dir", real_home / "relative" / "dir"},
        {(home.path() / "link" / "sub").string(), real_home / "real" / "sub"},
        {(home.path() / "a" / ".." / "b").string(), real_home / "b"},
    };
    for (const auto& [given, stored] : cases) {
        auto written = store.set_recordings_dir(fs::path(given));
        ASSERT_TRUE(written.ok()) << given << ": " << written.error().message;
        EXPECT_EQ(file_json()["recordings_dir"], stored.string()) << given;
        EXPECT_TRUE(fs::is_directory(stored)) << given;
        EXPECT_EQ(store.get_recordings_dir().value(), stored) << given;
    }
    fs::current_path(old_cwd);
}

TEST_F(SettingsTest, FolderNamesThatCannotBeStoredLeaveNoFolderBehind)
{
    ASSERT_TRUE(store.set_poll_interval_seconds(30).ok());
    const std::string before = file_text();
    const std::pair<std::string, fs::path> cases[] = {
        {(home.path() / "nul").string() + std::string("\0/x", 3), home.path() / "nul"},
        {(home.path() / "bad\xff").string(), home.path() / "bad\xff"},
    };
    for (const auto& [given, would_be_made] : cases) {
        auto written = store.set_recordings_dir(fs::path(given));
        EXPECT_FALSE(written.ok()) << would_be_made;
        EXPECT_FALSE(fs::exists(would_be_made)) << would_be_made;
        EXPECT_EQ(file_text(), before);
    }
}

TEST_F(SettingsTest, AFolderThatCannotBeCreatedIsReportedAndNotStored)
{
    test::write_file(home.path() / "blocker", "a file, not a folder");
    ASSERT_TRUE(store.set_poll_interval_seconds(30).ok());
    const std::string before = file_text();

    auto written = store.set_recordings_dir(home.path() / "blocker" / "sub");

    ASSERT_FALSE(written.ok());
    EXPECT_THAT(written.error().message, HasSubstr("blocker"));
    EXPECT_TRUE(written.error().code);
    EXPECT_EQ(file_text(), before);
}

TEST_F(SettingsTest, ReadingTheRecordingsFolderCreatesItOrReportsWhyNot)
{
    test::write_file(home.path() / "blocker", "");
    const std::pair<Json, Result<fs::path>> cases[] = {
        {Json((home.path() / "gone").string()), home.path() / "gone"},
        {Json("~/Videos/Mine"), home.path() / "Videos" / "Mine"},
        // Anything but a text means the default folder.
        {Json(5), home.path() / "Videos" / "Orvella"},
        {Json::array(), home.path() / "Videos" / "Orvella"},
        {Json(" \t"), home.path() / "Videos" / "Orvella"},
        // A NUL cannot stand in a folder name (the folder made would be another).
        {Json((home.path() / "nul").string() + std::string("\0/x", 3)), home.path() / "Videos" / "Orvella"},
        {Json((home.path() / "blocker" / "sub").string()), Error{"cannot", {}}},
    };
    for (const auto& [stored, expected] : cases) {
        write_settings(Json{{"recordings_dir", stored}}.dump());
        auto folder = store.get_recordings_dir();
        ASSERT_EQ(folder.ok(), expected.ok()) << stored.dump();
        if (expected.ok()) {
            EXPECT_EQ(folder.value(), expected.value());
            EXPECT_TRUE(fs::is_directory(folder.value()));
            fs::remove_all(folder.value());
        } else {
            EXPECT_TRUE(folder.error().code) << folder.error().message;
        }
    }
}

struct InvalidCase {
    const char* name;
    std::string content;
};

void PrintTo(const InvalidCase& c, std::ostream* os)
{
    *os << c.name;
}

class InvalidSettings : public SettingsTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidSettings, AreKeptBesideTheFileBeforeTheDefaultsReplaceThem)
{
    write_settings(GetParam().content);
    test::LogCapture logs;

    auto loaded = store.load();

    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded.value(), default_settings());
    EXPECT_EQ(file_text(), DEFAULT_TEXT);
    const auto copies = corrupt_copies(file());
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(test::read_file(copies[0]), GetParam().content);
    EXPECT_EQ(logs.messages("WARNING").size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Contents, InvalidSettings,
                         ::testing::Values(InvalidCase{"Truncated", R"({"poll_interval_seconds": 30, "proxy_host": )"},
                                           InvalidCase{"TrailingComma", R"({"poll_interval_seconds": 30,})"},
                                           InvalidCase{"NotUtf8", "{\"proxy_host\": \"h\xff\xfe\"}"},
                                           InvalidCase{"Text", "poll_interval_seconds=30"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ATopLevelThatIsNotAnObjectReadsAsTheDefaults)
{
    write_settings("[1, 2]");

    EXPECT_EQ(store.load().value(), default_settings());
    EXPECT_EQ(store.get_poll_interval_seconds(), 60);
    EXPECT_EQ(file_text(), "[1, 2]");

    ASSERT_TRUE(store.set_poll_interval_seconds(30).ok());
    EXPECT_EQ(file_json()["poll_interval_seconds"], 30);
}

// settings.json exists but cannot be read: a folder stands in its place.
TEST_F(SettingsTest, AnUnreadableFileIsNeverReplaced)
{
    fs::create_directories(file());
    test::write_file(file() / "inside", "keep me");
    test::LogCapture logs;

    auto loaded = store.load();
    ASSERT_FALSE(loaded.ok());
    EXPECT_THAT(loaded.error().message, HasSubstr(file().string()));
    EXPECT_FALSE(store.update(Json{{"proxy_host", "h"}}).ok());
    EXPECT_FALSE(store.set_poll_interval_seconds(30).ok());
    ASSERT_TRUE(vault->set("proxy_password", "kept").ok());
    EXPECT_FALSE(store.set_proxy(proxy(true, "http", "h", "1", "u", "pw")).ok());
    EXPECT_FALSE(store.set_proxy(proxy(true, "http", "h", "1", "u", "")).ok());
    EXPECT_EQ(vault->held(), "kept") << "a failed change leaves the credential store alone";
    EXPECT_FALSE(store.set_recordings_dir(home.path() / "rec").ok());

    // The getters carry on with the defaults, without writing.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(store.get_poll_interval_seconds(), 60);
        EXPECT_EQ(store.get_proxy(), proxy(false, "http", "", "", "", "kept"));
        EXPECT_EQ(store.get_proxy_url(), std::nullopt);
        EXPECT_EQ(store.get_recordings_dir().value(), home.path() / "Videos" / "Orvella");
    }
    EXPECT_EQ(test::read_file(file() / "inside"), "keep me");
    EXPECT_TRUE(corrupt_copies(file()).empty());
    const auto warnings = logs.messages("WARNING");
    ASSERT_EQ(warnings.size(), 1U) << "one warning for a lasting fault, not one per read";
    EXPECT_THAT(warnings[0], HasSubstr("the defaults apply"));
}

TEST_F(SettingsTest, AFailedWriteKeepsTheFileAndCallsNoListener)
{
    ASSERT_TRUE(store.set_poll_interval_seconds(30).ok());
    const std::string before = file_text();
    int calls = 0;
    store.add_listener([&](const Json&) { ++calls; });
    // The sibling that every write goes through cannot be created.
    fs::create_directories(home.data_dir() / "settings.json.tmp");

    auto written = store.set_poll_interval_seconds(120);

    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().code);
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(store.get_poll_interval_seconds(), 30);
}

TEST_F(SettingsTest, AReadOnlyDataFolderKeepsTheSettingsReadable)
{
    test::ScratchMount mount(home.data_dir(), 256);
    if (!mount.mounted()) {
        GTEST_SKIP() << mount.reason();
    }
    ASSERT_TRUE(store.set_poll_interval_seconds(30).ok());
    const std::string before = file_text();
    ASSERT_TRUE(mount.remount_read_only()) << mount.reason();

    EXPECT_EQ(store.get_poll_interval_seconds(), 30);
    auto written = store.set_poll_interval_seconds(120);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, std::errc::read_only_file_system) << written.error().message;
    EXPECT_EQ(file_text(), before);

    // Without a file there, the first read cannot create it: the getters use the defaults.
    SettingsStore elsewhere(home.data_dir() / "other.json", vault);
    EXPECT_FALSE(elsewhere.load().ok());
    EXPECT_EQ(elsewhere.get_poll_interval_seconds(), 60);
}

TEST_F(SettingsTest, ARecordingsFolderThatTakesNoFilesIsRefused)
{
    const fs::path folder = home.path() / "mounted";
    test::ScratchMount mount(folder, 256);
    if (!mount.mounted()) {
        GTEST_SKIP() << mount.reason();
    }
    ASSERT_TRUE(store.set_recordings_dir(folder).ok()) << "writable while mounted read-write";
    EXPECT_TRUE(fs::is_empty(folder)) << "the check leaves nothing behind";
    ASSERT_TRUE(store.set_recordings_dir(home.path() / "before").ok());
    ASSERT_TRUE(mount.remount_read_only()) << mount.reason();

    auto written = store.set_recordings_dir(folder);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, std::errc::read_only_file_system) << written.error().message;
    EXPECT_EQ(written.error().message.rfind("Cannot write in " + folder.string() + ": ", 0), 0U)
        << written.error().message;
    EXPECT_EQ(file_json()["recordings_dir"], (home.path() / "before").string()) << "nothing stored";
}

TEST_F(SettingsTest, ListenersGetTheWrittenMapInOrderAndAFailingOneIsSkipped)
{
    std::vector<std::string> calls;
    store.add_listener([&](const Json& map) { calls.push_back("a:" + map["proxy_host"].get<std::string>()); });
    store.add_listener([](const Json&) { throw std::runtime_error("listener failed"); });
    store.add_listener([&](const Json& map) { calls.push_back("b:" + map["proxy_host"].get<std::string>()); });

    (void)store.load();
    (void)store.get_poll_interval_seconds();
    EXPECT_TRUE(calls.empty()) << "reading notifies nobody";

    ASSERT_TRUE(store.update(Json{{"proxy_host", "one"}}).ok());
    ASSERT_TRUE(store.save(Json{{"proxy_host", "two"}}).ok());
    ASSERT_TRUE(store.set_proxy(proxy(true, "http", "three", "1", "", "")).ok());
    EXPECT_THAT(calls, ElementsAre("a:one", "b:one", "a:two", "b:two", "a:three", "b:three"));
}

TEST_F(SettingsTest, ListenersRunAfterTheLockIsReleased)
{
    int seen = 0;
    // Reads on another thread: it would wait forever if the lock were still held.
    store.add_listener([&](const Json&) {
        std::thread reader([&] { seen = store.get_poll_interval_seconds(); });
        reader.join();
    });

    ASSERT_TRUE(store.set_poll_interval_seconds(15).ok());
    EXPECT_EQ(seen, 15);
}

TEST_F(SettingsTest, ConcurrentChangesNeverLoseEachOther)
{
    constexpr int rounds = 30;
    std::atomic<int> failures{0};
    std::atomic<int> lost{0};
    auto writer = [&](const char* key) {
        for (int i = 0; i < rounds; ++i) {
            if (!store.update(Json{{key, i}}).ok()) {
                ++failures;
            }
            // Whoever writes next read the file after this change, so it stays.
            auto now = store.load();
            if (!now.ok() || now.value()[key] != i) {
                ++lost;
            }
        }
    };
    const std::vector<std::string> keys = {"a_count", "b_count", "c_count", "d_count"};
    std::vector<std::thread> threads;
    for (const auto& key : keys) {
        threads.emplace_back(writer, key.c_str());
    }
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            if (!store.load().ok()) {
                ++failures;
            }
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(lost.load(), 0);
    for (const auto& key : keys) {
        EXPECT_EQ(file_json()[key], rounds - 1) << key;
    }
    EXPECT_TRUE(corrupt_copies(file()).empty()) << "a reader saw a half-written file";
}

}  // namespace
}  // namespace orvella::settings_test
