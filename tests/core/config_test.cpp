/*
 * Pins down where the program keeps its data and recordings, and how those folders come to exist.
 * The first group hands folders_for a platform, a home path and a made-up environment, so the
 * rules of three platforms can be checked on one machine. The later groups call the argument-less
 * path functions under a temporary home and inspect the disk afterwards. Between them, one test
 * takes HOME away and compares home_dir with the account database, and another fixes the poll
 * interval table. Parameterised cases carry their own name, which becomes part of the test name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "core/base/config.hpp"
#include "support/temp_home.hpp"

namespace orvella::config {
namespace {

// The map moves into the returned lambda, so the lookup owns its values and stays valid after this
// call. A name not in the map gives nullopt, meaning unset; a name mapped to "" gives an empty
// string, meaning set but empty. The Windows cases use both forms.
EnvLookup env_of(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // The map compares std::string keys only, so the view has to be turned into a string
        // before the search.
        auto it = values.find(std::string(name));
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

// The test fixes home as /home/ann, so an expected path starting there was built from home, and
// one starting with /w was built from a variable in env.
struct FolderCase {
    const char* name;
    Os os;
    std::map<std::string, std::string> env;
    const char* data_dir;
    const char* recordings_dir;
};

// GoogleTest finds this overload through the parameter's namespace and uses it in failure
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class FolderRules : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRules, FollowThePlatform)
{
    const auto& c = GetParam();
    const auto folders = folders_for(c.os, "/home/ann", env_of(c.env));
    EXPECT_EQ(folders.data_dir, std::filesystem::path(c.data_dir));
    EXPECT_EQ(folders.default_recordings_dir, std::filesystem::path(c.recordings_dir));
}

// Each Windows variable steers one folder independently of the other. With USERPROFILE empty and
// APPDATA set to /w/Roam, the data folder is /w/Roam/Orvella while recordings fall back to
// /home/ann/Videos/Orvella.
INSTANTIATE_TEST_SUITE_P(
    Platforms, FolderRules,
    ::testing::Values(
        FolderCase{"Linux", Os::Linux, {}, "/home/ann/.orvella", "/home/ann/Videos/Orvella"},
        FolderCase{"MacOs", Os::MacOs, {}, "/home/ann/Library/Application Support/Orvella", "/home/ann/Movies/Orvella"},
        FolderCase{"WindowsWithEnv",
                   Os::Windows,
                   {{"APPDATA", "/w/Roam"}, {"USERPROFILE", "/w/Me"}},
                   "/w/Roam/Orvella",
                   "/w/Me/Videos/Orvella"},
        FolderCase{
            "WindowsWithoutEnv", Os::Windows, {}, "/home/ann/AppData/Roaming/Orvella", "/home/ann/Videos/Orvella"},
        FolderCase{"WindowsEmptyProfile",
                   Os::Windows,
                   {{"USERPROFILE", ""}, {"APPDATA", "/w/Roam"}},
                   "/w/Roam/Orvella",
                   "/home/ann/Videos/Orvella"},
        // An empty APPDATA would make the data folder relative to wherever the
        // program was started; it falls back like an unset one.
        FolderCase{"WindowsEmptyAppdata",
                   Os::Windows,
                   {{"APPDATA", ""}, {"USERPROFILE", "/w/Me"}},
                   "/home/ann/AppData/Roaming/Orvella",
                   "/w/Me/Videos/Orvella"},
        // Other platforms ignore the Windows variables.
        FolderCase{"LinuxIgnoresWindowsEnv",
                   Os::Linux,
                   {{"APPDATA", "/w/Roam"}, {"USERPROFILE", "/w/Me"}},
                   "/home/ann/.orvella",
                   "/home/ann/Videos/Orvella"},
        FolderCase{"MacOsIgnoresWindowsEnv",
                   Os::MacOs,
                   {{"APPDATA", "/w/Roam"}, {"USERPROFILE", "/w/Me"}},
                   "/home/ann/Library/Application Support/Orvella",
                   "/home/ann/Movies/Orvella"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HomeDir, WithoutHomeTheAccountsFolderIsUsedFromAnyThread)
{
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    // Copied at once, because getpwuid returns a pointer to storage that a later call may
    // overwrite.
    const std::filesystem::path expected = account->pw_dir;
    // First HOME absent, then HOME present but empty; both must lead to the account's folder.
    for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
        // Declared before the threads start and alive until after they are joined, since changing
        // the environment while other threads read it is a data race.
        test::ScopedEnv unset("HOME", home);
        // Sized up front so the vector never reallocates and each thread writes only its own
        // element, which needs no lock.
        std::vector<std::filesystem::path> seen(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            threads.emplace_back([&seen, t] { seen[t] = home_dir(); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(seen, std::vector<std::filesystem::path>(seen.size(), expected));
    }
}

TEST(Constants, PollIntervalsInDisplayOrderWithSixtyInSeconds)
{
    std::vector<int> seconds;
    for (const auto& [value, label] : POLL_INTERVAL_OPTIONS) {
        seconds.push_back(value);
    }
    EXPECT_EQ(seconds, (std::vector<int>{5, 10, 15, 30, 60, 120, 180, 300, 600}));
    // The unit changes after this entry: 60 is still labelled in seconds, while the next value,
    // 120, is labelled in minutes.
    EXPECT_EQ(POLL_INTERVAL_OPTIONS[4].second, "60 seconds");
    EXPECT_EQ(POLL_INTERVAL_OPTIONS[5].second, "2 minutes");
    EXPECT_EQ(DEFAULT_POLL_INTERVAL_SECONDS, 60);
}

namespace fs = std::filesystem;

using FolderFunction = Result<fs::path> (*)();

// The functions take no arguments, so a case can only name the path expected below the temporary
// home.
struct FolderFunctionCase {
    const char* name;
    FolderFunction function;
    const char* relative;
};

void PrintTo(const FolderFunctionCase& c, std::ostream* os)
{
    *os << c.name;
}

class FolderFunctions : public ::testing::TestWithParam<FolderFunctionCase> {
protected:
    // GoogleTest builds a new fixture for each test, so no folder made by one case is there for
    // the next.
    test::TempHome home;
};

TEST_P(FolderFunctions, CreateTheFolderAtEveryCall)
{
    const auto& c = GetParam();
    const fs::path expected = home.path() / c.relative;
    // The first round starts without the folder and the second after its removal, so a function
    // that merely remembered having created it would fail in round two.
    for (int round = 0; round < 2; ++round) {
        const auto dir = c.function();
        ASSERT_TRUE(dir.ok()) << dir.error().message;
        EXPECT_EQ(dir.value(), expected);
        EXPECT_TRUE(fs::is_directory(expected));
        // Deleted by the user: the next call makes it again.
        fs::remove_all(expected);
    }
}

TEST_P(FolderFunctions, FileInTheWayGivesTheOsError)
{
    const auto& c = GetParam();
    // A plain file where the first folder below home should be.
    const fs::path blocker = home.path() / fs::path(c.relative).begin()->string();
    // For ".orvella" the blocker takes the place of the folder itself; for "Videos/Orvella" it
    // takes the place of the parent, "Videos". That is why two different error codes are accepted
    // below.
    test::write_file(blocker, "not a folder");
    const auto dir = c.function();
    ASSERT_FALSE(dir.ok());
    EXPECT_TRUE(dir.error().code == std::errc::not_a_directory || dir.error().code == std::errc::file_exists)
        << dir.error().message;
    // The failed call must leave the user's file as it was, neither deleted nor replaced by a
    // folder.
    EXPECT_EQ(test::read_file(blocker), "not a folder");
}

TEST_P(FolderFunctions, ThreadsCreatingAtOnceAllSucceed)
{
    const auto& c = GetParam();
    std::vector<std::thread> threads;
    // Integers rather than bool, because vector<bool> packs neighbours into shared bytes and
    // threads writing them at once would race.
    std::vector<int> ok(8, 0);
    for (std::size_t i = 0; i < ok.size(); ++i) {
        threads.emplace_back([&, i] { ok[i] = c.function().ok() ? 1 : 0; });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), static_cast<long>(ok.size()));
}

INSTANTIATE_TEST_SUITE_P(Linux, FolderFunctions,
                         ::testing::Values(FolderFunctionCase{"DataDir", &get_app_data_dir, ".orvella"},
                                           FolderFunctionCase{"RecordingsDir", &get_default_recordings_dir,
                                                              "Videos/Orvella"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FilePathCase {
    const char* name;
    FolderFunction function;
    const char* file_name;
};

void PrintTo(const FilePathCase& c, std::ostream* os)
{
    *os << c.name;
}

class FilePaths : public ::testing::TestWithParam<FilePathCase> {
protected:
    test::TempHome home;
};

TEST_P(FilePaths, CreateTheDataFolderButNotTheFile)
{
    const auto& c = GetParam();
    const auto path = c.function();
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(path.value(), home.path() / ".orvella" / c.file_name);
    EXPECT_TRUE(fs::is_directory(home.path() / ".orvella"));
    // Asking for the path prepares only the folder; the file must not appear as a side effect.
    EXPECT_FALSE(fs::exists(path.value()));
}

TEST_P(FilePaths, FailWhenTheDataFolderCannotBeMade)
{
    // A plain file with the data folder's name keeps the folder from being created.
    test::write_file(home.path() / ".orvella", "");
    const auto path = GetParam().function();
    ASSERT_FALSE(path.ok());
    // An error_code converts to true only when its value is not zero, so the failure must carry an
    // actual error.
    EXPECT_TRUE(path.error().code);
}

INSTANTIATE_TEST_SUITE_P(Linux, FilePaths,
                         ::testing::Values(FilePathCase{"Creators", &get_creators_path, "creators.json"},
                                           FilePathCase{"Recordings", &get_recordings_meta_path, "recordings.json"},
                                           FilePathCase{"Settings", &get_settings_path, "settings.json"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella::config
