// Joining the parts of a live into one MP4, with real ffmpeg and ffprobe on
// short clips.

#include <gtest/gtest.h>

#include "core/capture/live_join.hpp"
#include "core/services/binaries.hpp"
#include "core/services/recording_store.hpp"
#include "support/log_capture.hpp"
#include "support/media.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// Runs join_live on a real store and on clips that ffmpeg makes, and checks both outcomes: a join
// puts one file and one record in place of the parts, a refusal leaves the library as it was. The
// tests fill the store through add_part, which writes a clip with a matching record of live "L",
// and read paths and times back from the record it returns. The last two tests need neither store
// nor clips; they check how a path is quoted for the concat list and how a difference between
// streams is worded.
class LiveJoin : public ::testing::Test {
public:
    LiveJoin()
    {
        // The ScopedEnv members are already set when this body runs, so lookups from here on find
        // their tools and not a path cached by an earlier test.
        binaries::clear_binary_cache();
        fs::create_directories(folder);
    }
    ~LiveJoin() override { binaries::clear_binary_cache(); }

    // A part of live "L" in the library, its file a real clip.
    Json add_part(int part, double seconds, const std::string& size = "160x120", bool recovered = false)
    {
        // The part number is the last digit of the time: part 1 gives 140501. Keep it to one
        // digit.
        const fs::path file = folder / ("tiktok_alice_20250307_14050" + std::to_string(part) + ".mp4");
        EXPECT_TRUE(test::make_clip(file, seconds, size));
        // Start times follow the part number, whatever the order of adding: part 3 of 1 s runs
        // from 1300 to 1301.
        Json record{{"creator_id", "c1"},
                    {"platform", "tiktok"},
                    {"username", "alice"},
                    {"title", "Evening"},
                    {"file_path", file.string()},
                    {"file_size", static_cast<std::int64_t>(fs::file_size(file))},
                    {"duration", static_cast<std::int64_t>(seconds)},
                    {"started_at", 1000 + part * 100},
                    {"ended_at", 1000 + part * 100 + static_cast<int>(seconds)},
                    {"status", "completed"},
                    {"live_id", "L"},
                    {"part", part}};
        if (recovered) {
            record["recovered"] = true;
        }
        auto added = store.add(record);
        EXPECT_TRUE(added.ok());
        return added.value();
    }

    // Order matters: folder and store take their paths from home, so it must be built before them.
    test::TempHome home;
    test::ScopedEnv ffmpeg{"FFMPEG_PATH", test::real_tool("ffmpeg").string()};
    test::ScopedEnv ffprobe{"FFPROBE_PATH", test::real_tool("ffprobe").string()};
    fs::path folder = home.path() / "Recordings";
    RecordingStore store{home.data_dir() / "recordings.json"};
    test::LogCapture logs;
};

TEST_F(LiveJoin, ThePartsBecomeOnePlayableFileThatLastsTheirSum)
{
    // A record outside live "L", which the join must leave alone.
    const Json other{{"id", "other"}, {"username", "bob"}, {"started_at", 5000}};
    ASSERT_TRUE(store.add(other).ok());
    const Json first = add_part(1, 2.0, "160x120", true);
    const Json third = add_part(3, 1.0);
    // Added after part 3, so the order in the store is not the order of the parts.
    const Json second = add_part(2, 3.0);
    // Measured from the files, as an encoded clip need not last exactly the seconds asked for.
    const double sum = *test::media_duration(text_field(first, "file_path")) +
                       *test::media_duration(text_field(second, "file_path")) +
                       *test::media_duration(text_field(third, "file_path"));

    const auto joined = join_live(store, "L");

    ASSERT_TRUE(joined.ok()) << joined.error().message;
    const fs::path file(text_field(joined.value(), "file_path"));
    EXPECT_EQ(file, folder / "tiktok_alice_20250307_140501_joined.mp4");
    const auto length = test::media_duration(file);
    ASSERT_TRUE(length);
    EXPECT_NEAR(*length, sum, 1.0);
    EXPECT_TRUE(test::decodes_cleanly(file));
    EXPECT_EQ(test::media_codecs(file), (std::vector<std::string>{"h264", "aac"}));

    const auto listed = store.list().value();
    ASSERT_EQ(listed.size(), 2U) << "the parts' records gave way to one";
    const Json& record = listed[0]["id"] == "other" ? listed[1] : listed[0];
    EXPECT_EQ(record, joined.value());
    EXPECT_EQ(record["title"], "Evening");
    EXPECT_EQ(record["live_id"], "L");
    EXPECT_EQ(record["part"], 1);
    EXPECT_EQ(record["started_at"], integer_field(first, "started_at"));
    // The times span the gaps between parts: 1100 to 1301 here, though the footage lasts about 6
    // s.
    EXPECT_EQ(record["ended_at"], integer_field(third, "ended_at"));
    EXPECT_EQ(record["duration"], static_cast<std::int64_t>(*length));
    EXPECT_EQ(record["file_size"], static_cast<std::int64_t>(fs::file_size(file)));
    // Only part 1 carried the flag; one such part is enough to mark the whole.
    EXPECT_EQ(record["recovered"], true) << "one of its parts was";
    for (const auto& part : {first, second, third}) {
        EXPECT_FALSE(fs::exists(text_field(part, "file_path")));
    }
}

TEST_F(LiveJoin, PartsThatDoNotFitTogetherAreRefusedAndKept)
{
    const Json first = add_part(1, 1.0, "160x120");
    const Json second = add_part(2, 1.0, "320x240");
    const auto before = store.list().value();

    const auto joined = join_live(store, "L");

    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error().message,
              "Cannot join these parts: part 2 is 320x240, part 1 is 160x120; they cannot be joined without "
              "re-encoding");
    EXPECT_EQ(store.list().value(), before);
    EXPECT_TRUE(fs::exists(text_field(first, "file_path")));
    EXPECT_TRUE(fs::exists(text_field(second, "file_path")));
    // The name a successful join would have used, so a refusal leaves no output there.
    EXPECT_FALSE(fs::exists(folder / "tiktok_alice_20250307_140501_joined.mp4"));
}

TEST_F(LiveJoin, RefusesWhatCannotBeJoined)
{
    struct Case {
        const char* name;
        // Gets the fixture by reference, which needs its members public: a TEST_F body is a
        // derived class and cannot reach protected ones through a LiveJoin&.
        std::function<void(LiveJoin&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"OnePart", [](LiveJoin& t) { t.add_part(1, 1.0); }, "Cannot join these parts: this live has only one part"},
        {"PartFileGone",
         [](LiveJoin& t) {
             t.add_part(1, 1.0);
             // Only the file goes; the record stays, so the live still counts two parts.
             fs::remove(t.add_part(2, 1.0)["file_path"].get<std::string>());
         },
         "Cannot join these parts: the file of part 2 is gone"},
    };
    for (const auto& c : cases) {
        // The cases share one store and one live id; without this, the second case would also find
        // the part of the first.
        const std::vector<Json> earlier = store.list().value_or(std::vector<Json>{});
        for (const auto& record : earlier) {
            (void)store.delete_recording(text_field(record, "id"));
        }
        c.arrange(*this);
        const auto before = store.list().value();
        const auto joined = join_live(store, "L");
        ASSERT_FALSE(joined.ok()) << c.name;
        // rfind from position 0 is a prefix test, so the message may go on with more detail.
        EXPECT_EQ(joined.error().message.rfind(c.message, 0), 0U) << c.name << ": " << joined.error().message;
        EXPECT_EQ(store.list().value(), before) << c.name;
    }
}

TEST(ConcatList, QuotesEveryPathAsTheListFormatReadsIt)
{
    struct Case {
        const char* path;
        std::optional<std::string> line;
    };
    // Inside single quotes the format takes spaces, backslashes and # literally. A quote must
    // close the string, stand escaped, and reopen it: it's becomes it'\''s. A line break has no
    // valid entry, so there is no line at all.
    const Case cases[] = {
        {"/videos/plain.mp4", "file '/videos/plain.mp4'\n"},
        {"/videos/with space.mp4", "file '/videos/with space.mp4'\n"},
        {"/videos/it's.mp4", "file '/videos/it'\\''s.mp4'\n"},
        {"/videos/back\\slash #1.mp4", "file '/videos/back\\slash #1.mp4'\n"},
        {"/videos/line\nbreak.mp4", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(concat_list_line(c.path), c.line) << c.path;
    }
}

TEST(PartShapes, TellWhatDiffers)
{
    const StreamShape video{"video", "h264", 320, 240, 0, 0};
    const StreamShape audio{"audio", "aac", 0, 0, 44100, 1};
    StreamShape wide = video;
    wide.width = 640;
    StreamShape other_codec = video;
    other_codec.codec = "hevc";
    StreamShape stereo = audio;
    stereo.channels = 2;
    struct Case {
        std::vector<StreamShape> other;
        std::optional<std::string> difference;
    };
    // A difference in size alone names just the sizes; another codec or channel count brings the
    // full description of both streams.
    const Case cases[] = {
        {{video, audio}, std::nullopt},
        {{wide, audio}, "part 2 is 640x240, part 1 is 320x240"},
        {{other_codec, audio}, "part 2 has hevc video at 320x240, part 1 has h264 video at 320x240"},
        {{video, stereo}, "part 2 has aac audio at 44100 Hz, 2 channels, part 1 has aac audio at 44100 Hz, 1 channel"},
        {{video}, "part 2 has 1 streams, part 1 has 2"},
    };
    for (const auto& c : cases) {
        // The last argument is the number the message gives the other part; the first list is
        // called part 1.
        EXPECT_EQ(shape_difference({video, audio}, c.other, 2), c.difference);
    }
}

}  // namespace
}  // namespace orvella
