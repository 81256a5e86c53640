// The data folder as an unlucky user or another local user may leave it:
// links and pipes at the names the program writes or reads, an odd record,
// a bin folder that cannot be made.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/os_facts.hpp"
#include "core/platform/process.hpp"
#include "core/services/json_store.hpp"
#include "support/headless_command.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The starting list holds one paused creator, so a later `add bob` that works must leave exactly
// ann and bob, in that order.
const std::string CREATORS = R"([{"id": "id-ann", "platform": "tiktok", "username": "ann", "monitoring": false}])";

// Names come back in file order. Text that does not parse, or is not an array, gives an empty
// vector, so a comparison with the wanted names fails without a crash.
std::vector<std::string> usernames_in(const std::string& text)
{
    std::vector<std::string> names;
    const auto document = parse_json_text(text);
    if (document && document->is_array()) {
        for (const auto& record : *document) {
            names.push_back(text_field(record, "username"));
        }
    }
    return names;
}

// Finds the siblings of `file` whose names begin with its own name and ".corrupt-", for example
// "creators.json.corrupt-" and any ending. The folder must exist, since this form of
// directory_iterator throws otherwise.
std::vector<fs::path> kept_copies(const fs::path& file)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// One planted name and the command run against it. `kind` picks what is put there, and `status` is
// the exit status the command must end with.
struct PlantCase {
    const char* name;
    const char* at;  // a name in the data folder
    enum Kind { LinkToVictim, Pipe } kind;
    std::vector<std::string> arguments;
    int status;
};

// GoogleTest finds this by argument lookup and shows the case's name where it would otherwise
// print the struct's raw bytes.
void PrintTo(const PlantCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeadlessPlanted : public ::testing::TestWithParam<PlantCase> {};

// Nothing is written through a planted link, and a pipe is never waited on
// (a run that hangs ends at its deadline with status -1).
TEST_P(HeadlessPlanted, IsNeitherFollowedNorWaitedOn)
{
    const auto& c = GetParam();
    test::TempHome home;
    const fs::path data = home.data_dir();
    // The list is written before the planting, because one case plants a pipe at this very name
    // and needs the real file replaced.
    test::write_file(data / "creators.json", CREATORS);
    // The victim lies outside the data folder, so a change to its text can only have come through
    // the link.
    const fs::path victim = home.path() / "elsewhere" / "victim";
    test::write_file(victim, "precious");
    if (std::string_view(c.at) == "orvella.lock") {
        // A live status file, so that `list` asks the lock who wrote it.
        test::write_file(data / "status.json", to_json_text(Json{{"pid", ::getpid()},
                                                                 {"program", "orvella-headless"},
                                                                 {"host", os_facts::host_name()},
                                                                 {"updated_at", 0},
                                                                 {"statuses", Json::array()}}));
    }
    const fs::path planted = data / c.at;
    // Both symlink and mkfifo fail on a name that is taken, so creators.json or status.json has to
    // go first. Removing a name that does not exist is no error.
    fs::remove(planted);
    if (c.kind == PlantCase::LinkToVictim) {
        fs::create_symlink(victim, planted);
    } else {
        ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    }

    // The pipe has no other end open, so a plain blocking open of it in the program would wait
    // until the deadline.
    const test::CommandRun run = test::run_headless(ORVELLA_HEADLESS_BINARY, home.path(), c.arguments);

    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(test::read_file(victim), "precious");
    if (c.kind == PlantCase::Pipe) {
        // symlink_status looks at the name itself and opens nothing. The check fails if the run
        // deleted the pipe or renamed a regular file over it.
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(planted))) << "left as it was";
    }
    // Only an `add` that reported success must have changed the list. In the store lock case the
    // status is 1 and this check is passed over.
    if (run.status == 0 && c.arguments.front() == "add") {
        EXPECT_EQ(usernames_in(test::read_file(data / "creators.json")), (std::vector<std::string>{"ann", "bob"}));
    }
}

// The status depends on what the name is needed for. A link at the temporary name still lets the
// add succeed, while a link at the store lock makes it fail. A pipe at the status file or instance
// lock leaves `list` working, but a pipe in place of the list itself ends it with 1.
INSTANTIATE_TEST_SUITE_P(
    Names, HeadlessPlanted,
    ::testing::Values(
        PlantCase{"LinkAsTheTemporaryCopy", "creators.json.tmp", PlantCase::LinkToVictim, {"add", "bob"}, 0},
        PlantCase{"LinkAsTheStoreLock", "creators.json.lock", PlantCase::LinkToVictim, {"add", "bob"}, 1},
        PlantCase{"PipeAsTheStatusFile", "status.json", PlantCase::Pipe, {"list"}, 0},
        PlantCase{"PipeAsTheInstanceLock", "orvella.lock", PlantCase::Pipe, {"list"}, 0},
        PlantCase{"PipeAsTheCreatorsList", "creators.json", PlantCase::Pipe, {"list"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeadlessData, AnOddRecordCostsOnlyItselfAndTheFileIsKeptAsItWas)
{
    test::TempHome home;
    // The odd record is valid JSON, but with its id, username and the keys k0 to k1999 it has 2002
    // members.
    std::string wide = R"({"id": "id-odd", "username": "odd")";
    for (int i = 0; i < 2000; ++i) {
        wide += ", \"k" + std::to_string(i) + "\": 0";
    }
    wide += "}";
    // The odd record sits between two ordinary ones, so the test shows that records before it and
    // after it both survive.
    const std::string text = R"([{"id": "id-ann", "platform": "tiktok", "username": "ann", "monitoring": false}, )" +
                             wide +
                             R"(, {"id": "id-bob", "platform": "tiktok", "username": "bob", "monitoring": true}])";
    const fs::path file = home.data_dir() / "creators.json";
    test::write_file(file, text);

    const test::CommandRun listed = test::run_headless(ORVELLA_HEADLESS_BINARY, home.path(), {"list", "--json"});

    ASSERT_EQ(listed.status, 0) << listed.err;
    // A plain `list` is enough to rewrite the file: the odd record is gone from it, and the full
    // former text must be in the one kept copy.
    EXPECT_EQ(usernames_in(test::read_file(file)), (std::vector<std::string>{"ann", "bob"}));
    const auto copies = kept_copies(file);
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(test::read_file(copies[0]), text) << "kept byte for byte";
    EXPECT_NE(listed.out.find("ann"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("bob"), std::string::npos) << listed.out;
}

// `orvella-headless run` until it is up, then SIGTERM; what it logged.
class HeadlessRun : public ::testing::Test {
protected:
    // Returns the whole log, or an empty string if the child could not be started. It uses EXPECT
    // because the ASSERT macros cannot be used in a function that returns a value. `env` adds to
    // the settings below.
    std::string run_until_up(const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        const fs::path log = home.path() / "service.log";
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(out, 0);
        process::SpawnOptions options;
        // Both streams share one descriptor, so the log holds standard output and standard error
        // in the order they were written.
        options.output = out;
        options.error = out;
        options.lifetime = process::Lifetime::EndsWithUs;
        // Every site the program might reach refuses at once.
        options.set_env = {{"HOME", home.path().string()},
                           {"TZ", "UTC"},
                           {"ORVELLA_API_BASE_URL", "http://127.0.0.1:9"},
                           {"ORVELLA_WEB_BASE_URL", "http://127.0.0.1:9"},
                           {"ORVELLA_WEBCAST_BASE_URL", "http://127.0.0.1:9"},
                           {"ORVELLA_DOWNLOAD_BASE_URL", "http://127.0.0.1:9"}};
        options.set_env.insert(options.set_env.end(), env.begin(), env.end());
        auto child = process::Child::spawn({ORVELLA_HEADLESS_BINARY, "run"}, options);
        ::close(out);
        EXPECT_TRUE(child) << child.error().message;
        if (!child) {
            return {};
        }
        // Up once it has written its status (after the tools were looked for).
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(home.data_dir() / "status.json") && std::chrono::steady_clock::now() < give_up) {
            // This wait is also the pause between looks at the status file. The outer value says
            // whether waiting worked and the inner one whether the child has ended, so a service
            // that dies early stops the loop well before 60 seconds.
            if (auto ended = child.value()->wait_for(50ms); ended && ended.value()) {
                break;
            }
        }
        EXPECT_TRUE(fs::exists(home.data_dir() / "status.json")) << "the service never came up";
        EXPECT_TRUE(child.value()->terminate());
        const auto status = child.value()->wait();
        EXPECT_TRUE(status && status.value() == 0);
        // Read only after wait() has returned, so lines logged during the shutdown are included.
        return test::read_file(log);
    }

    test::TempHome home;
};

TEST_F(HeadlessRun, AnEncoderOnThePathIsFoundWhenTheBinFolderCannotBeMade)
{
    // A file where the program's own tools folder would go.
    test::write_file(home.data_dir() / "bin", "in the way");
    const fs::path tools = home.path() / "tools";
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        test::write_file(tools / tool, "#!/bin/sh\nexit 0\n");
        fs::permissions(tools / tool, fs::perms::owner_all);
    }

    // The tools folder comes first, so its two scripts are found ahead of an ffmpeg installed on
    // the machine.
    const std::string log = run_until_up({{"PATH", tools.string() + ":/usr/bin:/bin"}});

    EXPECT_EQ(log.find("was not found"), std::string::npos) << log;
    EXPECT_EQ(log.find("Download failed"), std::string::npos) << log;
    EXPECT_NE(log.find("without the program's own tools folder"), std::string::npos) << log;
}

TEST_F(HeadlessRun, ALinkAsTheInstanceLockIsNotWrittenThrough)
{
    const fs::path victim = home.path() / "elsewhere" / "victim";
    test::write_file(victim, "precious");
    // The service has not run yet, so the folder that will hold the link may not exist, and
    // create_symlink does not make parents.
    fs::create_directories(home.data_dir());
    fs::create_symlink(victim, home.data_dir() / "orvella.lock");

    const std::string log = run_until_up();

    EXPECT_EQ(test::read_file(victim), "precious") << log;
    EXPECT_NE(log.find("symbolic link"), std::string::npos) << log;
}

}  // namespace
}  // namespace orvella
