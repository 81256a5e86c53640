#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/capture/recorder.hpp"
#include "recorder_fixture.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;

struct PathCase {
    const char* name;
    const char* output;
    const char* target;  // nullptr: no usable path
    const char* capture;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordingPathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(RecordingPathRules, DeriveTargetAndCapture)
{
    const auto& c = GetParam();
    const auto paths = recording_paths(c.output);
    if (c.target == nullptr) {
        EXPECT_FALSE(paths.has_value());
        return;
    }
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->target, fs::path(c.target));
    EXPECT_EQ(paths->capture, fs::path(c.capture));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RecordingPathRules,
    ::testing::Values(PathCase{"Mp4", "/r/a.mp4", "/r/a.mp4", "/r/a.part.ts"},
                      PathCase{"TsBecomesMp4", "/r/a.ts", "/r/a.mp4", "/r/a.part.ts"},
                      PathCase{"NoSuffix", "/r/a", "/r/a.mp4", "/r/a.part.ts"},
                      PathCase{"CapitalMp4Stays", "/r/A.MP4", "/r/A.MP4", "/r/A.part.ts"},
                      PathCase{"MixedCaseMp4Stays", "r/a.Mp4", "r/a.Mp4", "r/a.part.ts"},
                      PathCase{"OnlyTheLastSuffix", "/r/a.tar.flv", "/r/a.tar.mp4", "/r/a.tar.part.ts"},
                      PathCase{"DotFolderNoSuffix", "/r.d/a", "/r.d/a.mp4", "/r.d/a.part.ts"},
                      PathCase{"Empty", "", nullptr, nullptr}, PathCase{"FolderOnly", "/r/", nullptr, nullptr},
                      PathCase{"DotDot", "/r/..", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecorderCommands, PathsThatLookLikeOptionsOrProtocolsStayFiles)
{
    EXPECT_EQ(capture_arguments("u", "-x.part.ts").back(), "./-x.part.ts");
    EXPECT_EQ(remux_arguments("concat:a.ts", "b.mp4", false)[6], "./concat:a.ts");
    EXPECT_EQ(duration_arguments("sub:dir/a.mp4").back(), "./sub:dir/a.mp4");
    EXPECT_EQ(duration_arguments("dir/a:b.mp4").back(), "dir/a:b.mp4");
    EXPECT_EQ(duration_arguments("/abs/-a:b.mp4").back(), "/abs/-a:b.mp4");
    const auto args = capture_arguments("-not-an-option", "/c.ts");
    const auto input = std::find(args.begin(), args.end(), "-i");
    ASSERT_NE(input, args.end());
    ASSERT_NE(input + 1, args.end());
    EXPECT_EQ(*(input + 1), "-not-an-option") << "the URL follows -i as its value";
}

TEST(CaptureReadError, IsTheReasonAfterTheStreamAddressOnly)
{
    const std::string url = "https://pull.example/stage/abc.flv?expire=1&sign=secret";
    struct Case {
        const char* name;
        std::string messages;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"clean end", "", std::nullopt},
        {"time-out", url + ": Connection timed out\n", "Connection timed out"},
        {"cut short, repeated",
         "[http @ 0x55] Stream ends prematurely at 32379, should be 97137\n    Last message repeated 1 times\n" + url +
             ": Input/output error\r\n",
         "Input/output error"},
        {"the last of several", url + ": Connection reset by peer\n" + url + ": Connection timed out",
         "Connection timed out"},
        {"another input's error", "https://other.example/x.flv: Connection timed out\n", std::nullopt},
        {"a muxer's complaint only", "[mpegts @ 0x55] Packet corrupt\n", std::nullopt},
        {"the address alone", url + ": \n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capture_read_error(c.messages, url), c.reason) << c.name;
    }
    EXPECT_EQ(capture_read_error(": Connection timed out\n", ""), std::nullopt) << "no address, no reason";
}

TEST(RecorderResultJson, HasTheFiveKeysInOrder)
{
    const RecorderResult result{"/r/a.mp4", 1234, 61, 100, 205};
    EXPECT_EQ(result.to_json().dump(),
              R"({"file_path":"/r/a.mp4","file_size":1234,"duration":61,"started_at":100,"ended_at":205})");
}

// Recording from the short clip, with every output path form.
struct OutputCase {
    const char* name;
    const char* output;
    const char* target;
    const char* capture;
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordToPaths : public RecorderTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(RecordToPaths, WritesThePlayableTargetAndDropsTheCapture)
{
    const auto& c = GetParam();
    // A capture left from before under the same name is overwritten and removed.
    write_file(rec(c.capture), "stale bytes");

    FFMPEGRecorder recorder(clip_flv().string(), rec(c.output).string());
    const auto result = recorder.run();

    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(logs_.lines());
    EXPECT_EQ(result->file_path, rec(c.target).string());
    EXPECT_EQ(result->file_size, static_cast<std::int64_t>(fs::file_size(rec(c.target))));
    EXPECT_TRUE(decodes_cleanly(rec(c.target)));
    EXPECT_EQ(media_codecs(rec(c.target)), (std::vector<std::string>{"h264", "aac"}));
    EXPECT_EQ(result->duration, 2);
    EXPECT_FALSE(exists(rec(c.capture)));
    EXPECT_EQ(logs_.lines(),
              (std::vector<std::string>{"INFO Starting TikTok stream recording → " + rec(c.target).string(),
                                        "INFO Stream ended by creator.", "INFO Stream finished — remuxing to MP4."}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, RecordToPaths,
                         ::testing::Values(OutputCase{"Mp4", "a.mp4", "a.mp4", "a.part.ts"},
                                           OutputCase{"TsSuffix", "a.ts", "a.mp4", "a.part.ts"},
                                           OutputCase{"NoSuffix", "a", "a.mp4", "a.part.ts"},
                                           OutputCase{"CapitalMp4", "A.MP4", "A.MP4", "A.part.ts"},
                                           OutputCase{"SpacesInMissingFolders", "my folder/sub dir/a b.mp4",
                                                      "my folder/sub dir/a b.mp4", "my folder/sub dir/a b.part.ts"},
                                           OutputCase{"NonAsciiFolders", "vidéos/日本 語/clip.flv",
                                                      "vidéos/日本 語/clip.mp4", "vidéos/日本 語/clip.part.ts"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, RunsExactlyTheDocumentedCommandLines)
{
    use_fake_ffmpeg();
    use_fake_ffprobe("2.04\n");
    const auto target = rec("a.mp4").string();
    const auto capture = rec("a.part.ts").string();

    const auto result = FFMPEGRecorder(clip_flv().string(), target).run();

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(
        read_lines(fake_log()),
        (std::vector<std::string>{"-hide_banner|-y|-nostdin|-loglevel|error|-fflags|+genpts|-rw_timeout|15000000|-i|" +
                                      clip_flv().string() + "|-c|copy|-flush_packets|1|-f|mpegts|" + capture,
                                  "-hide_banner|-y|-nostdin|-loglevel|error|-i|" + capture +
                                      "|-c|copy|-movflags|+faststart|" + target}));
    EXPECT_EQ(read_lines(home_.path() / "fake-ffprobe.log"),
              std::vector<std::string>{"-v error -show_entries format=duration -of "
                                       "default=noprint_wrappers=1:nokey=1 " +
                                       target});
    // Attempt 2 only differs by the audio filter before the container flags.
    const auto second = remux_arguments(capture, target, true);
    EXPECT_EQ(second,
              (std::vector<std::string>{"-hide_banner", "-y", "-nostdin", "-loglevel", "error", "-i", capture, "-c",
                                        "copy", "-bsf:a", "aac_adtstoasc", "-movflags", "+faststart", target}));
}

// Whatever the tools print is of no use to the recorder: it must not be held
// in memory (a remux printing a warning per packet of a long capture could
// fill it).
TEST_F(RecorderTest, ToolChatterIsNotKeptInMemory)
{
    use_fake_ffmpeg("remux-chatty");
    const auto script = home_.path() / "fake" / "ffprobe";
    write_file(script, "#!/bin/sh\nyes 'noise from the probe' | head -c 268435456\nprintf 2.0\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    set_env("FFPROBE_PATH", script.string());
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);

    const auto result = FFMPEGRecorder(clip_flv().string(), rec("chatty.mp4").string()).run();

    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(exists(rec("chatty.mp4")));
    // ru_maxrss is in kilobytes; 512 MB of chatter went by.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

TEST_F(RecorderTest, EmptyFileFromFirstRemuxLeadsToTheSecond)
{
    use_fake_ffmpeg("remux1-empty");
    const auto result = FFMPEGRecorder(clip_flv().string(), rec("a.mp4").string()).run();

    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(logs_.lines());
    const auto runs = read_lines(fake_log());
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_EQ(runs[1].find("-bsf:a"), std::string::npos);
    EXPECT_NE(runs[2].find("|-bsf:a|aac_adtstoasc|"), std::string::npos);
    EXPECT_TRUE(decodes_cleanly(rec("a.mp4")));
    EXPECT_GT(result->file_size, 0);
}

TEST_F(RecorderTest, FailedRemuxKeepsTheCaptureAndSaysWhere)
{
    use_fake_ffmpeg("remux-fails");
    const auto result = FFMPEGRecorder(clip_flv().string(), rec("a.mp4").string()).run();

    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(read_lines(fake_log()).size(), 3U) << "capture and two remux attempts";
    EXPECT_TRUE(logs_.contains("ERROR Failed to remux recording to MP4"));
    EXPECT_TRUE(logs_.contains("WARNING Capture file kept: " + rec("a.part.ts").string()));
    ASSERT_TRUE(exists(rec("a.part.ts")));
    EXPECT_TRUE(decodes_cleanly(rec("a.part.ts"))) << "the footage survives";
}

TEST_F(RecorderTest, ARemuxEndedOnTheWayOutKeepsTheCaptureAndTriesNoMore)
{
    // Ending all children is for good: the case runs in a fresh copy of this program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_fake_ffmpeg("remux-endless");
    EXPECT_EXIT(
        {
            std::optional<RecorderResult> result;
            std::thread job([&] { result = FFMPEGRecorder(clip_flv().string(), rec("a.mp4").string()).run(); });
            // The capture, then the first remux, which does not end by itself.
            for (int i = 0; i < 500 && read_lines(fake_log()).size() < 2; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const int ended = process::end_all_children(std::chrono::seconds(2));
            job.join();
            std::string failures;
            if (ended != 1) {
                failures += "ended " + std::to_string(ended) + " children; ";
            }
            if (result.has_value()) {
                failures += "a result from an unfinished remux; ";
            }
            if (read_lines(fake_log()).size() != 2) {
                failures += "another tool run after the end; ";
            }
            // No tool can start now to look inside it: its size must do.
            std::error_code ec;
            const auto size = std::filesystem::file_size(rec("a.part.ts"), ec);
            if (!logs_.contains("WARNING Capture file kept: " + rec("a.part.ts").string()) || ec || size == 0) {
                failures += "the capture is not kept whole; ";
            }
            if (logs_.starting_with("WARNING Remux attempt failed: ").size() != 1) {
                failures += "the refused attempt is not logged; ";
            }
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(RecorderTest, AnMp4ThatCannotBeMeasuredKeepsTheCapture)
{
    // ffprobe runs between the remux and the measurement; this one leaves a
    // folder where the MP4 was, so its size cannot be read.
    const auto script = home_.path() / "fake" / "ffprobe";
    write_file(script, "#!/bin/sh\nfor last; do :; done\nrm -f \"$last\" && mkdir \"$last\"\nprintf 2.0\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    set_env("FFPROBE_PATH", script.string());

    const auto result = FFMPEGRecorder(clip_flv().string(), rec("a.mp4").string()).run();

    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(logs_.contains("WARNING Capture file kept: " + rec("a.part.ts").string()));
    ASSERT_TRUE(exists(rec("a.part.ts")));
    EXPECT_TRUE(decodes_cleanly(rec("a.part.ts"))) << "the footage survives";
}

TEST_F(RecorderTest, EstimateComesFromTheClockWhenProbeAnswersNothingUsable)
{
    use_fake_ffprobe("N/A\n");
    std::vector<double> times{100.9, 205.2};
    std::size_t next = 0;
    FFMPEGRecorder recorder(clip_flv().string(), rec("a.mp4").string(),
                            [&] { return times.at(std::min(next++, times.size() - 1)); });

    const auto result = recorder.run();

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->started_at, 100);
    EXPECT_EQ(result->ended_at, 205);
    EXPECT_EQ(result->duration, 105);
}

struct ProbeCase {
    const char* name;
    const char* answer;
    int exit_code;
    std::int64_t expected;  // the guess is 42
};

void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProbeAnswers : public RecorderTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeAnswers, AreTruncatedOrFallBackToTheGuess)
{
    const auto& c = GetParam();
    use_fake_ffprobe(c.answer, c.exit_code);
    EXPECT_EQ(FFMPEGRecorder::get_duration(home_.path() / "any.mp4", 42), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProbeAnswers,
    ::testing::Values(ProbeCase{"Fraction", "61.9\n", 0, 61}, ProbeCase{"Blanks", "  \t7.2 \r\n\n", 0, 7},
                      ProbeCase{"Whole", "3600", 0, 3600}, ProbeCase{"Exponent", "1.5e2", 0, 150},
                      ProbeCase{"ExitCodeIgnored", "3.0", 1, 3}, ProbeCase{"NotAvailable", "N/A\n", 0, 42},
                      ProbeCase{"Nothing", "", 0, 42}, ProbeCase{"BlanksOnly", " \n", 0, 42},
                      ProbeCase{"ErrorMixedIn", "a.mp4: Invalid data\n12.5\n", 1, 42},
                      ProbeCase{"TrailingWord", "12.5 s", 0, 42}, ProbeCase{"NotANumber", "nan", 0, 42},
                      ProbeCase{"Infinite", "inf", 0, 42}, ProbeCase{"HugeNumber", "1e300", 0, 42}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, DurationFallsBackWithoutProbeOrReadableMedia)
{
    write_file(home_.path() / "notes.mp4", "not a video");
    EXPECT_EQ(FFMPEGRecorder::get_duration(home_.path() / "notes.mp4", 9), 9) << "real ffprobe, unreadable file";

    set_env("PATH", (home_.path() / "empty").string());
    EXPECT_EQ(FFMPEGRecorder::get_duration(clip_flv(), 9), 9) << "no ffprobe anywhere";
}

TEST_F(RecorderTest, MissingFfmpegRecordsNothing)
{
    set_env("PATH", (home_.path() / "empty").string());
    write_file(rec("a.part.ts"), "stale");

    EXPECT_FALSE(FFMPEGRecorder(clip_flv().string(), rec("a.mp4").string()).run().has_value());
    EXPECT_EQ(logs_.lines(), std::vector<std::string>{"ERROR Video encoding component not found"});
    EXPECT_FALSE(exists(rec("a.part.ts")));
}

TEST_F(RecorderTest, FfmpegThatCannotStartRecordsNothing)
{
    const auto not_runnable = home_.path() / "ffmpeg-not-executable";
    write_file(not_runnable, "plain text");
    set_env("FFMPEG_PATH", not_runnable.string());

    EXPECT_FALSE(FFMPEGRecorder(clip_flv().string(), rec("a.mp4").string()).run().has_value());
    const auto lines = logs_.lines();
    ASSERT_EQ(lines.size(), 4U) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1].rfind("WARNING Recording process error: Cannot start ", 0), 0U) << lines[1];
    EXPECT_EQ(lines[3], "WARNING No recording data captured");
}

TEST_F(RecorderTest, InputThatIsNotAStreamRecordsNothing)
{
    write_file(home_.path() / "notes.txt", "just words, no video here\n");
    const auto closed_port = "http://127.0.0.1:9/live.flv";  // discard port: nothing listens on loopback
    for (const auto& input : {std::string(closed_port), (home_.path() / "missing.flv").string(),
                              (home_.path() / "notes.txt").string(), std::string("not a url at all")}) {
        RecorderLog logs;
        EXPECT_FALSE(FFMPEGRecorder(input, rec("a.mp4").string()).run().has_value()) << input;
        const auto exited = logs.starting_with("INFO Encoder exited with code ");
        ASSERT_EQ(exited.size(), 1U) << input << ::testing::PrintToString(logs.lines());
        EXPECT_NE(exited[0], "INFO Encoder exited with code 0");
        EXPECT_EQ(logs.lines().back(), "WARNING No recording data captured") << input;
        EXPECT_FALSE(exists(rec("a.mp4")));
        EXPECT_FALSE(exists(rec("a.part.ts")));
    }
}

TEST_F(RecorderTest, UnusableOutputPathsFailWithAReason)
{
    write_file(home_.path() / "a-file", "in the way");
    for (const auto& output : {(home_.path() / "a-file" / "x.mp4").string(), std::string()}) {
        RecorderLog logs;
        EXPECT_FALSE(FFMPEGRecorder(clip_flv().string(), output).run().has_value()) << output;
        const auto lines = logs.lines();
        ASSERT_EQ(lines.size(), 1U) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("INFO Error recording stream with FFMPEGRecorder: ", 0), 0U) << lines[0];
    }
}

}  // namespace
}  // namespace orvella::test
