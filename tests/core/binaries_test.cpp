/*
 * Checks where a tool such as ffmpeg is looked for and how the answers are remembered. find_tool
 * searches afresh each time: the override variable, the managed bin folder, the install roots, the
 * tool folder, then PATH. BinaryResolver puts a small memo in front of that search, and the
 * process-wide functions share one such memo. ToolTree passes all places in explicitly, so both
 * systems' rules can be tested on one machine; ProcessLookup uses the real environment, changed
 * for the length of a test. Several tests add or remove a file between two lookups to tell a
 * remembered answer from a new search.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/services/binaries.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace orvella::binaries {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempHome;

// A file at `path`, executable unless asked otherwise.
void make_tool(const fs::path& path, bool executable = true)
{
    test::write_file(path, "#!/bin/sh\nexit 0\n");
    // The mode is set outright, so the umask has no say: 0700 for a tool, 0600 for a plain file.
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// Makes a lookup over a fixed map in place of the real environment. The map moves into the
// function object, so the lookup may outlive the caller's variables. A name that is not in the map
// gives nullopt, while an empty value is returned as an empty string.
config::EnvLookup env_of(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

// A tree with every kind of place a tool can be found in.
//   managed/  root1/  root2/  tools/  path1/  path2/
class ToolTree : public ::testing::Test {
protected:
    fs::path at(const std::string& relative) const { return home_.path() / relative; }

    // Describes the tree's folders as search places for the given system. The managed folder is
    // created only when the search asks for it, which lets a test see whether the search got that
    // far.
    ToolPlaces places(config::Os os, std::map<std::string, std::string> env = {}) const
    {
        // PATH is split by the rules of the system under test, not of the one running the test.
        const std::string sep = os == config::Os::Windows ? ";" : ":";
        // try_emplace leaves a PATH given by the caller alone and otherwise sets path1 before
        // path2.
        env.try_emplace("PATH", at("path1").string() + sep + at("path2").string());
        ToolPlaces p;
        p.os = os;
        p.env = env_of(std::move(env));
        p.managed_bin_dir = [dir = at("managed")]() -> Result<fs::path> {
            fs::create_directories(dir);
            return dir;
        };
        p.install_roots = {at("root1"), at("root2")};
        p.tool_dir = at("tools");
        return p;
    }

    TempHome home_;
};

struct FindCase {
    const char* name;
    config::Os os;
    std::vector<std::string> files;          // executable files to create
    std::vector<std::string> plain_files;    // files without the execute bit
    std::vector<std::string> folders;        // folders to create
    std::map<std::string, std::string> env;  // "{root}" stands for the tree
    const char* expected;                    // relative to the tree; nullptr: not found
};

void PrintTo(const FindCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the tree fixture with the case parameter; TestWithParam would bring in a second Test base
// class.
class FindTool : public ToolTree, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindTool, TakesTheFirstPlaceInOrder)
{
    const auto& c = GetParam();
    for (const auto& f : c.files) {
        make_tool(at(f));
    }
    for (const auto& f : c.plain_files) {
        make_tool(at(f), false);
    }
    for (const auto& f : c.folders) {
        fs::create_directories(at(f));
    }
    std::map<std::string, std::string> env;
    // The pair is copied because the value is changed. The cases are made before the temporary
    // tree exists, so its path is filled in here, over the six characters of "{root}".
    for (auto [key, value] : c.env) {
        if (auto pos = value.find("{root}"); pos != std::string::npos) {
            value.replace(pos, 6, home_.path().string());
        }
        env[key] = value;
    }

    const auto found = find_tool("ffmpeg", places(c.os, env));

    ASSERT_TRUE(found.ok()) << found.error().message;
    if (c.expected == nullptr) {
        EXPECT_FALSE(found.value().has_value()) << *found.value();
    } else {
        ASSERT_TRUE(found.value().has_value());
        EXPECT_EQ(*found.value(), at(c.expected));
    }
    // "elsewhere/" has ten characters and marks the hits made by an override. Those end the search
    // before the managed folder is asked for, so nothing is expected of that folder then.
    if (c.expected == nullptr || std::string_view(c.expected).substr(0, 10) != "elsewhere/") {
        EXPECT_TRUE(fs::is_directory(at("managed"))) << "every search past the override makes the managed bin folder";
    }
}

using config::Os;
// Most cases put the tool in two places, and the expected one shows which goes first. On Windows
// the folders are taken one by one, so a bare name in root1 beats an .exe in tools. On PATH it is
// the other way round: the .exe in path2 beats the bare name in path1. The execute bit counts on
// PATH but not in the folders or for an override.
INSTANTIATE_TEST_SUITE_P(
    Places, FindTool,
    ::testing::Values(
        FindCase{"OverrideBeatsManagedBin",
                 Os::Linux,
                 {"managed/ffmpeg", "elsewhere/my-ffmpeg"},
                 {},
                 {},
                 {{"FFMPEG_PATH", "  {root}/elsewhere/my-ffmpeg \n"}},
                 "elsewhere/my-ffmpeg"},
        FindCase{"OverrideNeedNotBeExecutable",
                 Os::Linux,
                 {},
                 {"elsewhere/ffmpeg"},
                 {},
                 {{"FFMPEG_PATH", "{root}/elsewhere/ffmpeg"}},
                 "elsewhere/ffmpeg"},
        FindCase{"OverrideNamingAFolderIsIgnored",
                 Os::Linux,
                 {"root1/ffmpeg"},
                 {},
                 {"elsewhere/ffmpeg"},
                 {{"FFMPEG_PATH", "{root}/elsewhere/ffmpeg"}},
                 "root1/ffmpeg"},
        FindCase{"OverrideNamingNothingIsIgnored",
                 Os::Linux,
                 {"tools/ffmpeg"},
                 {},
                 {},
                 {{"FFMPEG_PATH", "{root}/missing/ffmpeg"}},
                 "tools/ffmpeg"},
        FindCase{
            "BlankOverrideIsIgnored", Os::Linux, {"path2/ffmpeg"}, {}, {}, {{"FFMPEG_PATH", "   "}}, "path2/ffmpeg"},
        FindCase{"ManagedBinBeatsInstallRootsAndPath",
                 Os::Linux,
                 {"managed/ffmpeg", "root1/bin/ffmpeg", "tools/ffmpeg", "path1/ffmpeg"},
                 {},
                 {},
                 {},
                 "managed/ffmpeg"},
        FindCase{
            "RootBinBeforeRootItself", Os::Linux, {"root1/ffmpeg", "root1/bin/ffmpeg"}, {}, {}, {}, "root1/bin/ffmpeg"},
        FindCase{"RootsInOrder", Os::Linux, {"root2/bin/ffmpeg", "root1/ffmpeg"}, {}, {}, {}, "root1/ffmpeg"},
        FindCase{
            "FolderSearchNeedsNoExecuteBit", Os::Linux, {"path1/ffmpeg"}, {"tools/ffmpeg"}, {}, {}, "tools/ffmpeg"},
        FindCase{
            "FolderNamedLikeTheToolIsSkipped", Os::Linux, {"tools/ffmpeg"}, {}, {"managed/ffmpeg"}, {}, "tools/ffmpeg"},
        FindCase{"SearchPathInOrder", Os::Linux, {"path1/ffmpeg", "path2/ffmpeg"}, {}, {}, {}, "path1/ffmpeg"},
        FindCase{"SearchPathSkipsFilesWithoutExecuteBit",
                 Os::Linux,
                 {"path2/ffmpeg"},
                 {"path1/ffmpeg"},
                 {},
                 {},
                 "path2/ffmpeg"},
        FindCase{"NothingAnywhere", Os::Linux, {"path1/ffprobe"}, {"path2/ffmpeg"}, {}, {}, nullptr},
        FindCase{"LinuxIgnoresExeNames", Os::Linux, {"managed/ffmpeg.exe", "path1/ffmpeg.exe"}, {}, {}, {}, nullptr},
        FindCase{"WindowsPrefersExeInOneFolder",
                 Os::Windows,
                 {"managed/ffmpeg", "managed/ffmpeg.exe"},
                 {},
                 {},
                 {},
                 "managed/ffmpeg.exe"},
        FindCase{"WindowsBareNameInEarlierFolderWins",
                 Os::Windows,
                 {"root1/ffmpeg", "tools/ffmpeg.exe"},
                 {},
                 {},
                 {},
                 "root1/ffmpeg"},
        FindCase{"WindowsSearchPathTriesExeFirst",
                 Os::Windows,
                 {"path1/ffmpeg", "path2/ffmpeg.exe"},
                 {},
                 {},
                 {},
                 "path2/ffmpeg.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTree, FolderHitsAndOverridesResolveLinksButSearchPathHitsDoNot)
{
    make_tool(at("real/ffmpeg-7"));
    fs::create_directories(at("managed"));
    fs::create_symlink(at("real/ffmpeg-7"), at("managed/ffmpeg"));
    fs::create_directories(at("path1"));
    // A link on PATH must come back under its own name, since a program may act on the name it is
    // started by.
    fs::create_symlink(at("real/ffmpeg-7"), at("path1/ffprobe"));
    make_tool(at("real/probe"));
    // This link lies at the top of the tree, outside all the search places, so only the override
    // can lead to it.
    fs::create_symlink(at("real/probe"), at("link-probe"));

    auto from_folder = find_tool("ffmpeg", places(Os::Linux));
    ASSERT_TRUE(from_folder.ok() && from_folder.value());
    EXPECT_EQ(*from_folder.value(), at("real/ffmpeg-7"));

    auto from_path = find_tool("ffprobe", places(Os::Linux));
    ASSERT_TRUE(from_path.ok() && from_path.value());
    EXPECT_EQ(*from_path.value(), at("path1/ffprobe"));

    auto from_override = find_tool("ffprobe", places(Os::Linux, {{"FFPROBE_PATH", at("link-probe").string()}}));
    ASSERT_TRUE(from_override.ok() && from_override.value());
    EXPECT_EQ(*from_override.value(), at("real/probe"));
}

TEST_F(ToolTree, NamesThatAreNotPlainFileNamesAreNeverFound)
{
    make_tool(at("managed/ffmpeg"));
    // The file exists, and "../tools/evil" leads to it from the managed folder. An empty answer
    // therefore shows that the name was refused, not that the file was missing.
    make_tool(at("tools/evil"));
    for (const char* name : {"", "   ", ".", "..", "../tools/evil", "sub/ffmpeg", "..\\tools\\evil"}) {
        const auto found = find_tool(name, places(Os::Linux));
        ASSERT_TRUE(found.ok()) << name;
        EXPECT_FALSE(found.value().has_value()) << "'" << name << "' gave " << *found.value();
    }
}

TEST(ToolNames, NormaliseAndNameTheOverride)
{
    // Names are trimmed and put in lower case before the search. The variable is the name in upper
    // case with hyphens turned into underscores, followed by _PATH.
    EXPECT_EQ(normalise_tool_name("  FFmpeg\t\n"), "ffmpeg");
    EXPECT_EQ(override_variable("ffprobe"), "FFPROBE_PATH");
    EXPECT_EQ(override_variable("curl-impersonate"), "CURL_IMPERSONATE_PATH");
}

// A read-only data folder (no bin folder can be made there) must not hide a
// tool installed elsewhere; the answer is not kept, so the tool is found in
// the bin folder once there is one.
TEST_F(ToolTree, AManagedBinThatCannotBeMadeIsLeftOutAndTheSearchGoesOn)
{
    for (const char* elsewhere : {"root1/bin/ffmpeg", "tools/ffmpeg", "path2/ffmpeg"}) {
        SCOPED_TRACE(elsewhere);
        auto p = places(Os::Linux);
        // Captured by reference, so setting it to false further down also reaches the resolver
        // made from these places.
        bool broken = true;
        p.managed_bin_dir = [&]() -> Result<fs::path> {
            if (broken) {
                return Error{"Cannot create folder", std::make_error_code(std::errc::read_only_file_system)};
            }
            return at("managed");
        };
        make_tool(at(elsewhere));
        const test::LogCapture logs;
        BinaryResolver resolver(p);

        const auto found = find_tool("ffmpeg", p);
        ASSERT_TRUE(found.ok()) << found.error().message;
        ASSERT_TRUE(found.value().has_value());
        EXPECT_EQ(*found.value(), at(elsewhere));
        const auto resolved_once = resolver.resolve("ffmpeg");
        ASSERT_TRUE(resolved_once.ok() && resolved_once.value());
        EXPECT_EQ(*resolved_once.value(), at(elsewhere));
        EXPECT_FALSE(logs.messages("WARNING").empty()) << "the log says why the bin folder was left out";

        // From here on the managed folder works and holds the tool, and it comes before the three
        // other places. The second resolve can name it only if the first answer was not kept.
        broken = false;
        make_tool(at("managed/ffmpeg"));
        const auto resolved_again = resolver.resolve("ffmpeg");
        ASSERT_TRUE(resolved_again.ok() && resolved_again.value());
        EXPECT_EQ(*resolved_again.value(), at("managed/ffmpeg"));
        // Both files go, so the next round cannot find the tool of this one in an earlier place.
        fs::remove(at(elsewhere));
        fs::remove(at("managed/ffmpeg"));
    }
}

// The memo holds four answers and its key is the argument as written, so five spellings of one
// tool make five entries. Misses are kept as well: a spelling that still answers "not found" after
// the tool exists is in the memo, and one that finds the tool has searched again.
TEST_F(ToolTree, MemoDropsTheLeastRecentlyUsedArgument)
{
    BinaryResolver resolver(places(Os::Linux));
    const std::vector<std::string> args{"ffmpeg", "FFMPEG", " ffmpeg", "ffmpeg ", "\tffmpeg"};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_FALSE(resolver.resolve(args[i]).value().has_value());
    }
    // Four misses leave the order 0, 1, 2, 3 from oldest to newest. This hit moves 0 to the end,
    // giving 1, 2, 3, 0, so the fifth spelling pushes out 1.
    ASSERT_FALSE(resolver.resolve(args[0]).value().has_value());  // args[1] is now the oldest

    make_tool(at("managed/ffmpeg"));
    EXPECT_TRUE(resolver.resolve(args[4]).value().has_value()) << "a new argument searches";
    // Hits only reorder the memo, so check them before the miss that adds an entry.
    for (const std::size_t kept : {0, 2, 3}) {
        EXPECT_FALSE(resolver.resolve(args[kept]).value().has_value()) << args[kept] << " keeps its null answer";
    }
    EXPECT_TRUE(resolver.resolve(args[1]).value().has_value()) << "the oldest entry was dropped";
}

// Forces the awkward order with two threads: an early search sees the folders empty and pauses,
// the tool is installed and the memo cleared, a new lookup finds the tool, and only then does the
// early search finish. Its outdated miss must not end up in the memo.
TEST_F(ToolTree, ALookupOverlappingAClearNeverHidesAToolFoundAfterIt)
{
    // The first search stops at PATH, after it found nothing in the folders.
    std::mutex mutex;
    std::condition_variable changed;
    bool searching = false;
    bool release = false;
    std::atomic<bool> hold{true};
    ToolPlaces p = places(Os::Linux);
    // The old lookup is copied into the lambda before p.env is overwritten, so inner does not call
    // itself. exchange lets just the first request for PATH wait; the lookup made from the main
    // thread passes straight through.
    p.env = [&, inner = p.env](std::string_view name) -> std::optional<std::string> {
        if (name == "PATH" && hold.exchange(false)) {
            std::unique_lock lock(mutex);
            searching = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        }
        return inner(name);
    };
    BinaryResolver resolver(p);
    std::thread early([&] { (void)resolver.resolve("ffmpeg"); });
    bool reached = false;
    {
        std::unique_lock lock(mutex);
        // The wait is bounded so that a search that never gets to PATH cannot hang the test. The
        // result is asserted only after the join, because returning with a running std::thread
        // object would end the process.
        reached = changed.wait_for(lock, std::chrono::seconds(10), [&] { return searching; });
    }

    // Meanwhile the installer puts the tool in place and clears the memo.
    make_tool(at("managed/ffmpeg"));
    // The tool is put in place before the clear: the other way round, a lookup between the two
    // steps could remember a miss again.
    resolver.clear();
    const auto fresh = resolver.resolve("ffmpeg");
    {
        const std::lock_guard lock(mutex);
        // Set under the mutex, so the change cannot fall between the waiting thread's test of the
        // flag and its going to sleep, which would lose the wake-up.
        release = true;
    }
    changed.notify_all();
    early.join();

    ASSERT_TRUE(reached);
    ASSERT_TRUE(fresh.ok() && fresh.value());
    const auto later = resolver.resolve("ffmpeg");
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later.value(), fresh.value()) << "the early search's 'not found' must not replace it";
}

// The process-wide functions, with a temporary home as the data folder.
class ProcessLookup : public ::testing::Test {
protected:
    // The memo outlives a test, so it is emptied on both sides. The members are already set up
    // when this body runs, and the destructor's body runs before they are undone, so both clears
    // happen within the temporary environment.
    ProcessLookup() { clear_binary_cache(); }
    ~ProcessLookup() override { clear_binary_cache(); }

    TempHome home_;
    // Declared after home_, whose path it uses. The folder is never created, so a tool installed
    // on the machine cannot be found through PATH.
    ScopedEnv path_{"PATH", (home_.path() / "empty-path").string()};
    // Takes away an override that the surrounding environment may have set, as it would win over
    // the bin folder.
    ScopedEnv ffmpeg_{"FFMPEG_PATH", std::nullopt};
    ScopedEnv ffprobe_{"FFPROBE_PATH", std::nullopt};
};

TEST_F(ProcessLookup, MissingToolStaysMissingUntilTheMemoIsCleared)
{
    EXPECT_FALSE(ffmpeg_path().value().has_value());
    const fs::path bin = home_.data_dir() / "bin";
    EXPECT_TRUE(fs::is_directory(bin));

    make_tool(bin / "ffmpeg");
    // The miss above was remembered, so the new file stays unseen; an installer has to clear the
    // memo after it adds a tool.
    EXPECT_FALSE(ffmpeg_path().value().has_value());

    clear_binary_cache();
    const auto found = ffmpeg_path();
    ASSERT_TRUE(found.ok() && found.value());
    // Links are resolved for hits in a folder, so the expected path has to be canonical too, in
    // case the temporary home is reached through a link.
    EXPECT_EQ(*found.value(), fs::canonical(bin / "ffmpeg"));
}

TEST_F(ProcessLookup, SpellingsOfOneNameAreSeparateEntriesForTheSameFile)
{
    make_tool(home_.data_dir() / "bin" / "ffprobe");
    const auto plain = resolve_binary("ffprobe");
    const auto loud = resolve_binary("  FFPROBE ");
    ASSERT_TRUE(plain.ok() && plain.value() && loud.ok() && loud.value());
    EXPECT_EQ(*plain.value(), *loud.value());

    // With the file gone, a path can only come from the memo. A remembered hit is not checked
    // against the disk again.
    fs::remove(home_.data_dir() / "bin" / "ffprobe");
    EXPECT_TRUE(resolve_binary("ffprobe").value().has_value());
    EXPECT_TRUE(resolve_binary("  FFPROBE ").value().has_value());
    EXPECT_FALSE(resolve_binary("Ffprobe").value().has_value()) << "a third spelling searches afresh";
}

TEST_F(ProcessLookup, ADataFolderThatIsAFileIsLeftOutOfTheSearch)
{
    // A file at the data folder's own path keeps the bin folder from being created below it.
    test::write_file(home_.data_dir(), "in the way");
    EXPECT_FALSE(managed_bin_dir().ok());
    EXPECT_TRUE(ffmpeg_path().ok()) << "the other places are searched";

    fs::remove(home_.data_dir());
    // The memo is deliberately not cleared here: the tool must be found by the next call all the
    // same.
    make_tool(home_.data_dir() / "bin" / "ffmpeg");
    const auto found = ffmpeg_path();
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_TRUE(found.value().has_value());
    EXPECT_EQ(*found.value(), fs::canonical(home_.data_dir() / "bin" / "ffmpeg"))
        << "the answer found without the bin folder was not memoised";
}

TEST_F(ProcessLookup, DependencyCheckRequiresOnlyFfmpeg)
{
    make_tool(home_.data_dir() / "bin" / "ffprobe");
    auto check = check_dependencies();
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.missing, std::vector<std::string>{"ffmpeg"});

    make_tool(home_.data_dir() / "bin" / "ffmpeg");
    fs::remove(home_.data_dir() / "bin" / "ffprobe");
    // Both earlier answers are out of date, and without this the remembered miss would still
    // report ffmpeg as missing.
    clear_binary_cache();
    check = check_dependencies();
    EXPECT_TRUE(check.ok);
    EXPECT_TRUE(check.missing.empty());
}

TEST_F(ProcessLookup, ConcurrentLookupsAndClearsAgree)
{
    make_tool(home_.data_dir() / "bin" / "ffmpeg");
    const auto expected = fs::canonical(home_.data_dir() / "bin" / "ffmpeg");
    std::vector<std::thread> threads;
    // Each thread writes only to its own element, so the counters need no lock; they are read
    // after the threads have been joined.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Five spellings are one more than the resolver in the memo test keeps, so lookups mix
            // hits, searches and dropped entries.
            const std::vector<std::string> args{"ffmpeg", "FFMPEG", " ffmpeg", "ffmpeg\n", "ffmpeg\t"};
            for (int i = 0; i < 300; ++i) {
                // One thread clears in every tenth round, 30 times in all, while the others keep
                // looking up. The file stays where it is, so each answer must be the same path
                // whether it was remembered or searched for.
                if (t == 0 && i % 10 == 0) {
                    clear_binary_cache();
                }
                // Adding t makes the threads start at different spellings, so they ask for
                // different entries at the same time.
                const auto found = resolve_binary(args[static_cast<std::size_t>(i + t) % args.size()]);
                if (!found.ok() || !found.value() || *found.value() != expected) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace orvella::binaries
