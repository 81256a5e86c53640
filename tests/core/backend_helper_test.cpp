/*
 * Checks that the update check and the install ping behave alike whether they run in this process
 * or through a separate helper program. UsingProgram selects the program for the calls made while
 * it lives, a FakeBackend answers and counts the requests, and a LogCapture collects the log
 * lines, including those the helper passes back. The tests tell two kinds of trouble apart: a
 * program that starts and then fails makes the call fail, while one that cannot be started leaves
 * the work to this process. The last tests feed arguments and log lines straight to the helper's
 * functions.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/services/backend_helper.hpp"
#include "support/fake_backend.hpp"
#include "support/log_capture.hpp"
#include "support/net_fixtures.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using test::FakeBackend;
using test::FakeReply;

// The helper program built for the tests; its folder comes in as a macro from the build.
const fs::path HOST = fs::path(ORVELLA_TEST_TOOLS_DIR) / "backend_helper_host";

// Routes the calls through a program while it lives.
class UsingProgram {
public:
    explicit UsingProgram(std::optional<fs::path> program) { backend_helper::set_program(std::move(program)); }
    ~UsingProgram() { backend_helper::set_program(std::nullopt); }
    // A copy would reset the program in its own destructor while the first object is still in use.
    UsingProgram(const UsingProgram&) = delete;
    UsingProgram& operator=(const UsingProgram&) = delete;
};

struct Outcome {
    UpdateInfo info;
    std::vector<test::CapturedLine> logged;
};

// Makes one update check through the given program, or in this process for nullopt, and returns
// the answer with its log lines. The lines are copied out while the capture is still alive, and
// the program setting is undone on return, so one call leaves nothing behind for the next.
Outcome check(std::optional<fs::path> program)
{
    UsingProgram using_program(std::move(program));
    test::LogCapture logs;
    Outcome outcome{backend_helper::check_update("1.0.0"), {}};
    outcome.logged = logs.lines();
    return outcome;
}

// Numbers are left out: a refused connection is logged with how long it took.
std::string describe(const std::vector<test::CapturedLine>& lines)
{
    // Each run of digits becomes one #, so "after 12 ms" and "after 7 ms" both read "after # ms",
    // and a version such as 1.4.0 becomes #.#.#.
    static const std::regex number("[0-9]+");
    std::string text;
    for (const auto& line : lines) {
        text += line.level + " " + line.logger + ": " + std::regex_replace(line.message, number, "#") + "\n";
    }
    return text;
}

// One backend answer. With unreachable set, the calls go to an address other than the fake
// backend's, and the reply plays no part.
struct AnswerCase {
    const char* name;
    FakeReply reply;
    bool unreachable = false;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateCheckThroughTheProgram : public ::testing::TestWithParam<AnswerCase> {};

// The copy's answer and log lines are those the call makes in this process.
TEST_P(UpdateCheckThroughTheProgram, AnswersAndLogsAsTheCallInThisProcess)
{
    test::TempHome home;
    FakeBackend backend;
    backend.set_version_reply(GetParam().reply);
    test::ScopedEnv api("ORVELLA_API_BASE_URL",
                        GetParam().unreachable ? test::unreachable_url() + "/api" : backend.base_url());

    // The call in this process gives the expected values, so the test needs no fixed answer per
    // case and holds the helper to whatever the direct call does.
    const Outcome here = check(std::nullopt);
    const Outcome there = check(HOST);

    EXPECT_EQ(there.info.update_available, here.info.update_available);
    EXPECT_EQ(there.info.current_version, here.info.current_version);
    EXPECT_EQ(there.info.latest_version, here.info.latest_version);
    EXPECT_EQ(there.info.download_url, here.info.download_url);
    EXPECT_EQ(there.info.message, here.info.message);
    EXPECT_EQ(describe(there.logged), describe(here.logged));
    if (!GetParam().unreachable) {
        // One request from each of the two calls: neither way asks twice or skips the backend.
        EXPECT_EQ(backend.requests_to("/api/version").size(), 2U);
    }
}

using J = nlohmann::ordered_json;

// The first case carries a space, quotation marks and a letter beyond ASCII, which must survive
// the trip between the processes. The second has an empty version and lacks the URL and the
// message, so absent fields must stay absent.
INSTANTIATE_TEST_SUITE_P(
    Backend, UpdateCheckThroughTheProgram,
    ::testing::Values(AnswerCase{"UpdateWithEverything",
                                 FakeReply::json({{"ok", true},
                                                  {"update_available", true},
                                                  {"latest_version", "1.4.0"},
                                                  {"download_url", "https://example.org/Orvella Setup 1.4.exe"},
                                                  {"message", "Faster start, \"quotes\" and Zo\xc3\xab"}})},
                      AnswerCase{"UpdateWithoutUrlOrMessage",
                                 FakeReply::json({{"ok", true}, {"update_available", true}, {"latest_version", ""}})},
                      AnswerCase{"NoUpdate", FakeReply::json({{"ok", true}, {"update_available", false}})},
                      AnswerCase{"HtmlPage", FakeReply::html(200)},
                      AnswerCase{"Unreachable", FakeReply::empty(204), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstallPingThroughTheProgram, SendsThisMachinesPayloadOnce)
{
    test::TempHome home;
    FakeBackend backend;
    const auto api = backend.use_as_api();
    UsingProgram using_program(HOST);
    test::LogCapture logs;

    backend_helper::report_install_ping();

    const auto bodies = backend.ping_bodies();
    // Checked before the first body is read, and also the proof that the ping went out once.
    ASSERT_EQ(bodies.size(), 1U);
    const auto body = nlohmann::json::parse(bodies[0]);
    // The copy worked out the identifier and left it in this user's data folder.
    EXPECT_EQ(body["device_id"], test::read_file(home.data_dir() / "device_id.cache"));
    EXPECT_EQ(body["app_version"], "1.0.0");
    EXPECT_TRUE(logs.messages("WARNING").empty()) << describe(logs.lines());
}

// A way for the helper to go wrong, with the text that must follow the prefix of the warning.
// replayed is nullptr when no error record is expected.
struct BrokenCase {
    const char* mode;
    const char* failure;
    const char* replayed;  // a log record the program wrote before failing
};

// A copy that fails or answers nonsense is a failed call: no update, one warning.
TEST(BackendCallsThroughABrokenProgram, GiveNoUpdateAndOneWarning)
{
    const BrokenCase cases[] = {
        {"garbage", "its answer is not a JSON object", nullptr},
        {"fail", "it ended with status 3", "broken on purpose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        test::TempHome home;
        FakeBackend backend;
        const auto api = backend.use_as_api();
        // The helper learns from its environment how it is to fail, so the variable has to be set
        // before the calls that start it.
        test::ScopedEnv mode("BACKEND_HELPER_MODE", c.mode);
        UsingProgram using_program(HOST);
        test::LogCapture logs;

        const UpdateInfo info = backend_helper::check_update("1.0.0");
        EXPECT_FALSE(info.update_available);
        EXPECT_EQ(info.current_version, "1.0.0");
        // After a failure the current version also stands in as the latest one, so a caller gets a
        // filled field and no update.
        EXPECT_EQ(info.latest_version, "1.0.0");
        EXPECT_FALSE(info.download_url.has_value());
        EXPECT_FALSE(info.message.has_value());
        EXPECT_EQ(logs.messages("WARNING"), std::vector<std::string>{std::string("Update check failed: ") + c.failure});
        if (c.replayed != nullptr) {
            EXPECT_EQ(logs.messages("ERROR"), std::vector<std::string>{c.replayed});
        }
        // Nothing is asked twice: the call is not made again in this process.
        EXPECT_TRUE(backend.requests_to("/api/version").empty());

        // Drops the lines of the update check, so the comparison below sees the ping's warning
        // alone.
        logs.clear();
        backend_helper::report_install_ping();
        EXPECT_EQ(logs.messages("WARNING"), std::vector<std::string>{std::string("Install ping failed: ") + c.failure});
        EXPECT_TRUE(backend.ping_bodies().empty());
    }
}

// A program that cannot be started leaves the calls to this process.
TEST(BackendCallsWithAMissingProgram, RunInThisProcess)
{
    test::TempHome home;
    FakeBackend backend;
    backend.set_version_reply(FakeReply::json({{"ok", true}, {"update_available", true}, {"latest_version", "2.0"}}));
    const auto api = backend.use_as_api();
    UsingProgram using_program(home.path() / "no-such-program");
    test::LogCapture logs;

    const UpdateInfo info = backend_helper::check_update("1.0.0");
    backend_helper::report_install_ping();

    EXPECT_TRUE(info.update_available);
    EXPECT_EQ(info.latest_version, "2.0");
    // One request for each call, and no warning below: running here instead counts as normal work,
    // unlike the broken program, after which the backend saw nothing.
    EXPECT_EQ(backend.requests_to("/api/version").size(), 1U);
    EXPECT_EQ(backend.ping_bodies().size(), 1U);
    EXPECT_TRUE(logs.messages("WARNING").empty()) << describe(logs.lines());
}

TEST(BackendHelperProgram, ServesOnlyItsOwnArguments)
{
    // The argument array has to hold char* like that of main, hence the casts; string literals
    // must not be written through them. The second call passes a count of 1, so only the program
    // name is looked at.
    std::array<char*, 2> other{const_cast<char*>("orvella"), const_cast<char*>("--verbose")};
    EXPECT_FALSE(backend_helper::serve_if_asked(2, other.data()).has_value());
    EXPECT_FALSE(backend_helper::serve_if_asked(1, other.data()).has_value());
}

TEST(BackendHelperLogLines, ReachTheNamedLoggerAtTheirLevelAndOthersAreDropped)
{
    struct Line {
        const char* text;
        const char* level;  // nullptr: dropped
        const char* logger;
        const char* message;
    };
    // The first message holds a percent sign and braces and must come out unchanged, so it cannot
    // be used as a format string on its way to the logger. The dropped lines include an unknown
    // level, a missing or non-string message, an array, plain text and an empty line.
    const Line lines[] = {
        {R"({"logger":"api_client","level":"warning","message":"API GET /version failed: 100% {} down"})", "WARNING",
         "api_client", "API GET /version failed: 100% {} down"},
        {R"({"logger":"device_id","level":"error","message":"e"})", "ERROR", "device_id", "e"},
        {R"({"logger":"x","level":"info","message":"i"})", "INFO", "x", "i"},
        {R"({"logger":"x","level":"debug","message":"below the threshold"})", nullptr, nullptr, nullptr},
        {R"({"logger":"x","level":"loud","message":"unknown level"})", nullptr, nullptr, nullptr},
        {R"({"logger":"x","level":"info"})", nullptr, nullptr, nullptr},
        {R"({"logger":"x","level":"info","message":5})", nullptr, nullptr, nullptr},
        {R"(["x","info","m"])", nullptr, nullptr, nullptr},
        {"Segmentation fault", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.text);
        // A new capture for each line keeps the records of earlier lines out of the count.
        test::LogCapture logs;
        backend_helper::replay_log_line(line.text);
        const auto got = logs.lines();
        if (line.level == nullptr) {
            EXPECT_TRUE(got.empty()) << describe(got);
            // Nothing was logged for a dropped line, so the comparisons below would have no record
            // to index.
            continue;
        }
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0].level, line.level);
        EXPECT_EQ(got[0].logger, line.logger);
        EXPECT_EQ(got[0].message, line.message);
    }
}

}  // namespace
}  // namespace orvella
