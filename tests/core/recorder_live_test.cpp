#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <httplib.h>

#include "core/capture/recorder.hpp"
#include "recorder_fixture.hpp"
#include "support/broadcast.hpp"
#include "support/live_stream.hpp"
#include "support/local_server.hpp"
#include "support/scratch_mount.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether the index ("moov") comes before the media data ("mdat").
bool index_at_front(const fs::path& mp4)
{
    std::ifstream in(mp4, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto moov = data.find("moov");
    const auto mdat = data.find("mdat");
    return moov != std::string::npos && mdat != std::string::npos && moov < mdat;
}

// Polls until the capture file holds data, so that a stop comes mid-stream.
bool wait_for_data(const fs::path& capture, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::error_code ec;
    while (Clock::now() < deadline) {
        if (fs::file_size(capture, ec) > 0 && !ec) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class LiveRecording : public RecorderTest {};

// Serves `clip` at /live.flv, then holds the connection open and quiet
// until `released`.
void serve_then_go_silent(LocalHttpServer& server, const std::string& clip, std::atomic<bool>& released)
{
    server.server().Get("/live.flv", [&clip, &released](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("video/x-flv",
                                              [&clip, &released](std::size_t offset, httplib::DataSink& sink) {
                                                  if (offset == 0) {
                                                      sink.write(clip.data(), clip.size());
                                                      return true;
                                                  }
                                                  while (!released) {
                                                      std::this_thread::sleep_for(10ms);
                                                  }
                                                  sink.done();
                                                  return true;
                                              });
    });
}

// A stream that sends its first seconds, then nothing, while the connection
// stays open: what a dead edge server or a dropped NAT mapping looks like.
TEST_F(LiveRecording, AStreamThatGoesSilentEndsTheCaptureAndKeepsWhatCame)
{
    std::ifstream in(clip_flv(), std::ios::binary);
    const std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(clip.empty());
    std::atomic<bool> released{false};
    LocalHttpServer server;
    serve_then_go_silent(server, clip, released);
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release_at_end{released};

    FFMPEGRecorder recorder(server.root_url() + "/live.flv", rec("quiet.mp4").string());
    recorder.set_stall_timeout(1s);
    auto running = std::async(std::launch::async, [&recorder] { return recorder.run(); });
    const bool ended_alone = running.wait_for(60s) == std::future_status::ready;
    released = true;
    ASSERT_TRUE(ended_alone) << "the capture waited on a silent connection";

    const auto result = running.get();
    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(logs_.lines());
    const auto measured = media_duration(rec("quiet.mp4"));
    ASSERT_TRUE(measured.has_value());
    EXPECT_NEAR(*measured, 2.0, 0.5) << "the seconds sent before the silence";
    EXPECT_FALSE(exists(rec("quiet.part.ts")));
}

// ffmpeg takes a read that fails for the stream's end and exits with 0; the
// log must still tell a broken connection from a live that ended.
struct BrokenReadCase {
    const char* name;
    bool silent;  // true: the connection stays open and quiet; false: it closes early
    const char* line;
};

void PrintTo(const BrokenReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenRead : public RecorderTest, public ::testing::WithParamInterface<BrokenReadCase> {};

TEST_P(BrokenRead, IsLoggedAsWhatItIsAndKeepsWhatCame)
{
    const BrokenReadCase& c = GetParam();
    std::ifstream in(clip_flv(), std::ios::binary);
    const std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(clip.empty());
    std::atomic<bool> released{false};
    LocalHttpServer server;
    if (c.silent) {
        serve_then_go_silent(server, clip, released);
    } else {
        server.server().Get("/live.flv", [&](const httplib::Request&, httplib::Response& response) {
            // Promises three clips, sends one, and hangs up.
            response.set_content_provider(clip.size() * 3, "video/x-flv",
                                          [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset == 0) {
                                                  sink.write(clip.data(), clip.size());
                                                  return true;
                                              }
                                              return false;
                                          });
        });
    }
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release_at_end{released};

    // The address carries a token, as the site's do; no line may show it.
    FFMPEGRecorder recorder(server.root_url() + "/live.flv?token=s3cr3t", rec("broken.mp4").string());
    recorder.set_stall_timeout(1s);
    auto running = std::async(std::launch::async, [&recorder] { return recorder.run(); });
    const bool ended_alone = running.wait_for(60s) == std::future_status::ready;
    released = true;
    ASSERT_TRUE(ended_alone);

    const auto result = running.get();
    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(logs_.lines());
    EXPECT_TRUE(logs_.contains(c.line)) << ::testing::PrintToString(logs_.lines());
    EXPECT_FALSE(logs_.contains("INFO Stream ended by creator."));
    for (const auto& line : logs_.lines()) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, BrokenRead,
    ::testing::Values(BrokenReadCase{"Silent", true, "WARNING Stream read timed out: no data for 1 s."},
                      BrokenReadCase{"CutShort", false, "WARNING Stream read failed: Input/output error."}));

TEST_F(LiveRecording, CapturesTheWholeStreamIntoAPlayableMp4)
{
    auto stream = LiveStream::start({.duration = 3s});
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    const auto before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    FFMPEGRecorder recorder(stream.value()->url(), rec("live.mp4").string());
    std::vector<CaptureEnd> ends;
    recorder.set_capture_end_listener([&](const CaptureEnd& end) {
        ends.push_back(end);
        EXPECT_FALSE(exists(rec("live.mp4"))) << "told before the remux";
    });
    const auto result = recorder.run();
    const auto after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(logs_.lines());
    const auto target = rec("live.mp4");
    const auto measured = media_duration(target);
    ASSERT_TRUE(measured.has_value());
    EXPECT_NEAR(*measured, 3.0, 1.0);
    EXPECT_NEAR(static_cast<double>(result->duration), 3.0, 1.0);
    EXPECT_EQ(result->duration, static_cast<std::int64_t>(*measured)) << "ffprobe's answer, truncated";
    EXPECT_TRUE(decodes_cleanly(target));
    EXPECT_EQ(media_codecs(target), (std::vector<std::string>{"h264", "aac"}));
    EXPECT_TRUE(index_at_front(target));
    EXPECT_EQ(result->file_path, target.string());
    EXPECT_EQ(result->file_size, static_cast<std::int64_t>(fs::file_size(target)));
    // Whole seconds of the wall clock around the run: start and end inside
    // it, at least the stream's length apart (less a second of truncation).
    EXPECT_GE(result->started_at, static_cast<std::int64_t>(before));
    EXPECT_LE(static_cast<double>(result->ended_at), after);
    EXPECT_GE(result->ended_at - result->started_at, 2);
    EXPECT_FALSE(exists(rec("live.part.ts")));
    EXPECT_EQ(logs_.lines(),
              (std::vector<std::string>{"INFO Starting TikTok stream recording → " + target.string(),
                                        "INFO Stream ended by creator.", "INFO Stream finished — remuxing to MP4."}));
    EXPECT_EQ(stream.value()->wait_for_end(5s), 0) << "the server delivered the whole stream";
    ASSERT_EQ(ends.size(), 1U);
    EXPECT_EQ(ends[0].reason, CaptureEnd::Reason::Ended);
    EXPECT_TRUE(ends[0].has_data);
}

TEST_F(LiveRecording, StopInTheMiddleKeepsWhatWasCaptured)
{
    auto stream = LiveStream::start({.duration = 20s});
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    FFMPEGRecorder recorder(stream.value()->url(), rec("cut.mp4").string());
    std::vector<CaptureEnd> ends;
    recorder.set_capture_end_listener([&](const CaptureEnd& end) { ends.push_back(end); });
    auto running = std::async(std::launch::async, [&] { return recorder.run(); });

    // ffmpeg reads about five seconds of a live input before it writes anything.
    ASSERT_TRUE(wait_for_data(rec("cut.part.ts"), 15s));
    recorder.stop();
    const auto result = running.get();

    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(logs_.lines());
    EXPECT_GE(result->duration, 1);
    EXPECT_LT(result->duration, 15) << "the stream was cut, not recorded to its end";
    EXPECT_TRUE(decodes_cleanly(rec("cut.mp4")));
    EXPECT_FALSE(exists(rec("cut.part.ts")));
    EXPECT_TRUE(logs_.contains("INFO Recording stop requested — stopping encoder."));
    EXPECT_TRUE(logs_.contains("INFO Recording stopped by user."));
    EXPECT_FALSE(logs_.contains("INFO Stream ended by creator."));
    ASSERT_EQ(ends.size(), 1U);
    EXPECT_EQ(ends[0].reason, CaptureEnd::Reason::Stopped);

    const auto lines_before = logs_.lines().size();
    recorder.stop();
    recorder.stop();
    EXPECT_EQ(logs_.lines().size(), lines_before) << "a stop after the end does nothing";
}

TEST_F(LiveRecording, StopBeforeTheChildStartsRecordsNothing)
{
    use_fake_ffmpeg();
    FFMPEGRecorder recorder(clip_flv().string(), rec("never.mp4").string());
    recorder.stop();
    recorder.stop();

    const auto started = Clock::now();
    const auto result = recorder.run();
    const auto took = Clock::now() - started;

    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(exists(fake_log())) << "no ffmpeg was run";
    EXPECT_LT(took, 5s);
    EXPECT_EQ(logs_.lines(),
              (std::vector<std::string>{"INFO Starting TikTok stream recording → " + rec("never.mp4").string(),
                                        "INFO Recording stopped by user.", "INFO Stream finished — remuxing to MP4.",
                                        "WARNING No recording data captured"}));
    EXPECT_FALSE(exists(rec("never.mp4")));
}

TEST_F(LiveRecording, StopRacingTheStartIsNeverLost)
{
    // The capture child would run for ever: a stop lost between the flag and
    // the start would leave run() blocked.
    use_fake_ffmpeg("capture-endless");
    for (int i = 0; i < 25; ++i) {
        const RecorderLog logs;  // this iteration's lines only
        FFMPEGRecorder recorder("endless", rec("race.mp4").string());
        auto running = std::async(std::launch::async, [&] { return recorder.run(); });
        std::this_thread::sleep_for(std::chrono::microseconds(i * 250));
        recorder.stop();
        const bool ended = running.wait_for(5s) == std::future_status::ready;
        if (!ended) {
            recorder.stop();  // release the thread before failing
        }
        ASSERT_TRUE(ended) << "iteration " << i;
        EXPECT_FALSE(running.get().has_value());
        EXPECT_TRUE(logs.contains("INFO Recording stopped by user.")) << "iteration " << i;
    }
}

TEST_F(LiveRecording, ChildIgnoringTerminateIsKilledAfterTheWait)
{
    use_fake_ffmpeg("capture-ignores-term");
    set_env("FAKE_FFMPEG_SOURCE", clip_ts().string());
    FFMPEGRecorder recorder("http://127.0.0.1:9/unused.flv", rec("stubborn.mp4").string());
    auto running = std::async(std::launch::async, [&] { return recorder.run(); });
    ASSERT_TRUE(wait_for_data(rec("stubborn.part.ts"), 10s));

    const auto asked = Clock::now();
    recorder.stop();
    const auto took = Clock::now() - asked;
    const auto result = running.get();

    EXPECT_GE(took, std::chrono::seconds(FFMPEGRecorder::TERMINATE_WAIT_SECONDS));
    EXPECT_LT(took, std::chrono::seconds(FFMPEGRecorder::TERMINATE_WAIT_SECONDS + FFMPEGRecorder::KILL_WAIT_SECONDS));
    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(logs_.lines());
    EXPECT_TRUE(decodes_cleanly(rec("stubborn.mp4")));
    EXPECT_TRUE(logs_.contains("INFO Recording stopped by user."));
}

// An edge that keeps the connection open and sends nothing more: the
// watchdog ends the capture long before ffmpeg's own read time-out would,
// and what came is saved.
TEST_F(LiveRecording, ACaptureThatStopsGrowingIsEndedByTheWatchdog)
{
    auto broadcast = Broadcast::start({});
    ASSERT_TRUE(broadcast.ok()) << broadcast.error().message;
    FFMPEGRecorder recorder(broadcast.value()->url(), rec("quiet.mp4").string());
    recorder.set_stall_limit(3s);
    std::vector<CaptureEnd> ends;
    recorder.set_capture_end_listener([&](const CaptureEnd& end) { ends.push_back(end); });
    auto running = std::async(std::launch::async, [&] { return recorder.run(); });
    ASSERT_TRUE(wait_for_data(rec("quiet.part.ts"), 20s));
    std::this_thread::sleep_for(2s);

    broadcast.value()->stall_clients();
    const auto stalled = Clock::now();
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    const auto took = Clock::now() - stalled;
    const auto result = running.get();

    // ffmpeg flushes what it holds a little after the last bytes came.
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 12s) << "the watchdog, not ffmpeg's 15-second read time-out";
    ASSERT_EQ(ends.size(), 1U);
    EXPECT_EQ(ends[0].reason, CaptureEnd::Reason::Stalled);
    EXPECT_TRUE(ends[0].has_data);
    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(logs_.lines());
    EXPECT_GE(result->duration, 1);
    EXPECT_TRUE(decodes_cleanly(rec("quiet.mp4")));
    EXPECT_FALSE(logs_.contains("INFO Recording stopped by user."));
}

// A disk about to fill: the capture ends while there is still room for its
// remux, and the MP4 is whole.
TEST_F(LiveRecording, ACaptureIsEndedWhileItsRemuxStillFits)
{
    ScratchMount disk(home_.path() / "small-disk", 16 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason();
    }
    constexpr std::uintmax_t MARGIN = 8ULL * 1024 * 1024;
    // Leave a little over the margin free, so that some footage fits first.
    const auto free_now = fs::space(disk.path()).available;
    ASSERT_GT(free_now, MARGIN + 1024 * 1024);
    {
        std::ofstream filler(disk.path() / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        for (std::uintmax_t left = free_now - MARGIN - 1024 * 1024; left > 0 && filler;) {
            const auto n = std::min<std::uintmax_t>(left, block.size());
            filler.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    auto broadcast = Broadcast::start({});
    ASSERT_TRUE(broadcast.ok()) << broadcast.error().message;
    const auto target = disk.path() / "full.mp4";
    FFMPEGRecorder recorder(broadcast.value()->url(), target.string());
    recorder.set_space_margin(MARGIN);
    std::vector<CaptureEnd> ends;
    recorder.set_capture_end_listener([&](const CaptureEnd& end) { ends.push_back(end); });
    auto running = std::async(std::launch::async, [&] { return recorder.run(); });

    ASSERT_EQ(running.wait_for(120s), std::future_status::ready) << "the capture went on filling the disk";
    const auto result = running.get();

    ASSERT_EQ(ends.size(), 1U);
    EXPECT_EQ(ends[0].reason, CaptureEnd::Reason::LowSpace);
    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(logs_.lines());
    EXPECT_TRUE(decodes_cleanly(target));
    EXPECT_FALSE(exists(disk.path() / "full.part.ts"));
    EXPECT_FALSE(logs_.starting_with("WARNING Only ").empty());
}

}  // namespace
}  // namespace orvella::test
