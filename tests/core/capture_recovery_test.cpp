// Captures left behind by a run that did not end well, found when the
// monitor starts: real ffmpeg remuxes them, the fakes stand in for the site.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <thread>

#include "core/platform/uuid.hpp"
#include "core/services/capture_journal.hpp"
#include "monitor_fixture.hpp"
#include "support/json_keys.hpp"
#include "support/media.hpp"

namespace orvella::test {
namespace {

using namespace std::chrono_literals;

class CaptureRecovery : public MonitorFixture {
protected:
    CaptureRecovery() { std::filesystem::create_directories(recordings_folder); }

    // Starts the loop, whose recovery runs beside the first pass, and waits
    // for both; a recovery that found only empty claims says nothing.
    void start_and_wait(bool recovery_says_done = true)
    {
        monitor(MonitorOptions{.journal = journal}).start();
        ASSERT_TRUE(wait_for_line(logs, "Sleeping for", 1, 60s));
        if (recovery_says_done) {
            ASSERT_TRUE(wait_for_line(logs, "Captures left by an earlier run: ", 1, 60s));
        }
    }

    std::filesystem::path capture(const std::string& name) const { return recordings_folder / name; }

    std::shared_ptr<CaptureJournal> journal = std::make_shared<CaptureJournal>(home.data_dir() / "captures.json");
};

TEST_F(CaptureRecovery, AJournaledCaptureBecomesTheRecordItsJobWouldHaveWritten)
{
    const std::string a = add_creator("alice", true);
    const auto left = capture("tiktok_alice_20250307_140509.part.ts");
    ASSERT_TRUE(make_clip(left, 2.0));
    ASSERT_TRUE(journal
                    ->note(Json{{"capture", left.string()},
                                {"creator_id", a},
                                {"username", "alice"},
                                {"title", "Evening &amp; stream"},
                                {"live_id", "live-1"},
                                {"part", 2},
                                {"started_at", 1741356309}})
                    .ok());
    std::vector<Json> told;
    monitor(MonitorOptions{.journal = journal}).add_recording_listener([&](const Json& r) { told.push_back(r); });

    start_and_wait();

    const auto saved = library();
    ASSERT_EQ(saved.size(), 1U);
    const Json& record = saved[0];
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"id", "creator_id", "platform", "username", "title",
                                                         "file_path", "file_size", "duration", "started_at", "ended_at",
                                                         "status", "live_id", "part", "recovered"}));
    EXPECT_TRUE(uuid::is_canonical_v4(text_field(record, "id")));
    EXPECT_EQ(record["creator_id"], a);
    EXPECT_EQ(record["username"], "alice");
    EXPECT_EQ(record["title"], "Evening & stream");
    const std::filesystem::path mp4 = recordings_folder / "tiktok_alice_20250307_140509.mp4";
    EXPECT_EQ(record["file_path"], mp4.string());
    EXPECT_EQ(record["file_size"], std::filesystem::file_size(mp4));
    EXPECT_EQ(record["duration"], 2);
    EXPECT_EQ(record["started_at"], 1741356309);
    EXPECT_GE(integer_field(record, "ended_at", 0), std::time(nullptr) - 120);
    EXPECT_EQ(record["status"], "completed");
    EXPECT_EQ(record["live_id"], "live-1");
    EXPECT_EQ(record["part"], 2);
    EXPECT_EQ(record["recovered"], true);
    EXPECT_TRUE(decodes_cleanly(mp4));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_FALSE(journal->find(left).value());
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0], record);
    EXPECT_EQ(count_lines(logs, "Recovered the capture " + left.string() + " of alice left by an earlier run", "INFO"),
              1);
}

TEST_F(CaptureRecovery, ACaptureWithoutAnEntryIsKnownByItsName)
{
    const std::string a = add_creator("Alice_B", true);
    const auto left = capture("tiktok_alice_b_20250307_140509_2.part.ts");
    ASSERT_TRUE(make_clip(left, 1.0));

    start_and_wait();

    const auto saved = library();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0]["creator_id"], a) << "matched without regard to case";
    EXPECT_EQ(saved[0]["username"], "alice_b");
    EXPECT_EQ(saved[0]["title"], "Untitled");
    EXPECT_EQ(saved[0]["part"], 1);
    EXPECT_TRUE(uuid::is_canonical_v4(text_field(saved[0], "live_id")));
    std::tm local{};
    local.tm_year = 2025 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    EXPECT_EQ(saved[0]["started_at"], static_cast<std::int64_t>(std::mktime(&local)));
    EXPECT_EQ(saved[0]["recovered"], true);
    EXPECT_FALSE(std::filesystem::exists(left));
}

struct LeftAlone {
    const char* name;
    std::string content;  // what the capture holds; empty: nothing
    bool growing;         // another program keeps writing it
    bool kept;
    const char* log_line;
};

void PrintTo(const LeftAlone& c, std::ostream* os)
{
    *os << c.name;
}

class CaptureRecoveryLeftAlone : public CaptureRecovery, public ::testing::WithParamInterface<LeftAlone> {};

TEST_P(CaptureRecoveryLeftAlone, AddsNothingToTheLibrary)
{
    const auto& c = GetParam();
    const auto left = capture("tiktok_alice_20250307_140509.part.ts");
    write_file(left, c.content);
    std::atomic<bool> writing{c.growing};
    std::thread writer([&] {
        while (writing) {
            std::ofstream(left, std::ios::app) << "more bytes of a capture";
            std::this_thread::sleep_for(50ms);
        }
    });

    start_and_wait(c.kept);
    writing = false;
    writer.join();

    if (c.kept) {
        EXPECT_EQ(count_lines(logs, "Captures left by an earlier run: 0 recovered, 1 kept"), 1);
        EXPECT_TRUE(std::filesystem::exists(left));
    } else {
        EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(left); }, 30s));
    }
    EXPECT_TRUE(library().empty());
    EXPECT_FALSE(std::filesystem::exists(recordings_folder / "tiktok_alice_20250307_140509.mp4"))
        << "no half-written MP4 is left beside it";
    if (*c.log_line != '\0') {
        EXPECT_EQ(count_lines(logs, c.log_line), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(CaptureRecovery, CaptureRecoveryLeftAlone,
                         ::testing::Values(LeftAlone{"Damaged", std::string(4096, 'x'), false, true,
                                                     "it cannot be remuxed, so it is kept"},
                                           LeftAlone{"StillBeingWritten", "the first bytes", true, true,
                                                     "another program is still writing it"},
                                           LeftAlone{"EmptyClaim", "", false, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureRecovery, TheCaptureOfARunningJobIsLeftAlone)
{
    const std::string a = add_creator("alice", true);
    monitor(MonitorOptions{.journal = journal});
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);
    auto capture = recorder->output_path();
    capture.replace_extension(".part.ts");
    write_file(capture, "footage being written");
    const auto left = this->capture("tiktok_alice_20250307_140509.part.ts");
    ASSERT_TRUE(make_clip(left, 1.0));

    start_and_wait();

    EXPECT_EQ(count_lines(logs, "Captures left by an earlier run: 1 recovered, 0 kept"), 1);
    EXPECT_TRUE(std::filesystem::exists(capture));
    ASSERT_EQ(library().size(), 1U);
    EXPECT_EQ(library()[0]["file_path"], (recordings_folder / "tiktok_alice_20250307_140509.mp4").string());
    const auto entry = journal->find(capture);
    ASSERT_TRUE(entry.ok() && entry.value());
    EXPECT_EQ(text_field(*entry.value(), "creator_id"), a);
}

}  // namespace
}  // namespace orvella::test
