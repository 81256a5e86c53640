/*
 * Turns the stored recordings of one live into a single MP4 by stream copy and swaps the library
 * entries over to it. join_live drives the work: it picks the group of parts, has check_parts
 * probe them with ffprobe, lets concatenate run ffmpeg over a written list, and measures the
 * result before the store is touched. PartFiles carries the paths, total length and total size
 * from the check to the later steps. The order matters: source files are deleted last, so a
 * failure at an earlier step leaves them on disk and removes the new file if one was begun.
 */
#include "core/capture/live_join.hpp"

#include <cmath>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/capture/recorder.hpp"
#include "core/platform/process.hpp"
#include "core/platform/uuid.hpp"
#include "core/services/binaries.hpp"
#include "core/services/live_parts.hpp"
#include "core/services/logging.hpp"
#include "core/services/recording_store.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// The joined file's length may differ from the parts' sum by this much.
constexpr double LENGTH_TOLERANCE_SECONDS = 1.0;
// Cap on the captured output of each ffprobe run. Both probes ask for a few short fields, so their
// normal answers stay far below it.
constexpr std::size_t PROBE_OUTPUT_LIMIT = 64ULL * 1024;

spdlog::logger& log()
{
    // Created on first use and kept for the life of the process; the language makes this
    // initialization safe when threads race to it.
    static const auto logger = logging::get_logger("join");
    return *logger;
}

// Gives refusals one shared prefix and error code, so the text reads, for example, "Cannot join
// these parts: this live has only one part".
Error refused(const std::string& why)
{
    return Error{"Cannot join these parts: " + why, std::make_error_code(std::errc::invalid_argument)};
}

// A folder only we can read, removed with everything in it when done.
class PrivateFolder final {
public:
    static Result<PrivateFolder> make()
    {
        auto id = uuid::make_v4();
        if (!id) {
            return id.error();
        }
        std::error_code ec;
        fs::path path = fs::temp_directory_path(ec);
        if (ec) {
            return error_from_code("Cannot find the temporary folder", ec);
        }
        path /= "orvella-join-" + id.value();
        // create_directory returns false without an error when the folder already exists. That
        // counts as a failure too, because the destructor deletes the whole tree and must only do
        // so to a folder made here.
        if (!fs::create_directory(path, ec) || ec) {
            return error_from_code("Cannot make " + path.string(),
                                   ec ? ec : std::make_error_code(std::errc::file_exists));
        }
        fs::permissions(path, fs::perms::owner_all, ec);
        return PrivateFolder(std::move(path));
    }
    // Exchanging the path for an empty one marks the source as owning nothing. A plain move would
    // leave its path unspecified, and its destructor could then delete the folder while the new
    // owner still uses it.
    PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder()
    {
        if (!path_.empty()) {
            std::error_code ec;
            // The error_code overload reports failure without a filesystem exception, which must
            // not leave a destructor. A folder that cannot be removed is left behind silently.
            fs::remove_all(path_, ec);
        }
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// Reads a number that ffprobe may write either as a JSON number (width) or as text (sample_rate),
// so 1920 and "48000" both work. Null, which stands for an absent field, gives 0.
int number_of(const Json& value)
{
    if (value.is_number_integer()) {
        return value.get<int>();
    }
    if (value.is_string()) {
        try {
            return std::stoi(value.get<std::string>());
        } catch (...) {  // NOLINT(bugprone-empty-catch): not a number is 0
        }
    }
    return 0;
}

std::string describe(const StreamShape& shape)
{
    if (shape.type == "video") {
        return shape.codec + " video at " + std::to_string(shape.width) + "x" + std::to_string(shape.height);
    }
    if (shape.type == "audio") {
        return shape.codec + " audio at " + std::to_string(shape.sample_rate) + " Hz, " +
               std::to_string(shape.channels) + (shape.channels == 1 ? " channel" : " channels");
    }
    return shape.codec + " " + shape.type;
}

// Fields that do not apply to a stream are 0 on both sides, such as the sample rate of a video, so
// they compare equal and one test serves every stream type.
bool same_shape(const StreamShape& a, const StreamShape& b)
{
    return a.type == b.type && a.codec == b.codec && a.width == b.width && a.height == b.height &&
           a.sample_rate == b.sample_rate && a.channels == b.channels;
}

// A free name beside the first part: "{stem}_joined.mp4", "{stem}_joined_2.mp4", ...
std::optional<fs::path> joined_path(const fs::path& first)
{
    for (int number = 1; number < 1000; ++number) {
        fs::path candidate = first.parent_path() / first.stem();
        // += extends the file name itself, where / would start a new path component. For
        // "live.mp4" the first try is "live_joined.mp4" and the second "live_joined_2.mp4"; a name
        // whose existence cannot be determined is passed over like a taken one.
        candidate += number == 1 ? "_joined.mp4" : "_joined_" + std::to_string(number) + ".mp4";
        std::error_code ec;
        if (!fs::exists(candidate, ec) && !ec) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The record of the joined file, in the order of a recording's keys.
Json joined_record(const std::vector<Json>& parts, const std::string& live_key, const fs::path& file, std::int64_t size,
                   double seconds)
{
    const Json& first = parts.front();
    Json record = Json::object();
    if (auto id = uuid::make_v4(); id) {
        record["id"] = id.value();
    }
    for (const char* key : {"creator_id", "platform", "username", "title"}) {
        if (first.contains(key)) {
            record[key] = first[key];
        }
    }
    record["file_path"] = file.string();
    record["file_size"] = size;
    // The fraction is cut off, not rounded: 3599.8 seconds is stored as 3599.
    record["duration"] = static_cast<std::int64_t>(seconds);
    // The start comes from the first part and the end from the last, so `parts` must be in playing
    // order. Any pause between parts lies inside this span but is not counted in the duration.
    record["started_at"] = integer_field(first, "started_at", 0);
    record["ended_at"] = integer_field(parts.back(), "ended_at", 0);
    record["status"] = "completed";
    record["live_id"] = live_key;
    record["part"] = 1;
    // One recovered part is enough to mark the whole joined recording as recovered.
    for (const auto& part : parts) {
        if (bool_field(part, "recovered")) {
            record["recovered"] = true;
            break;
        }
    }
    return record;
}

// What check_parts learned: the files in joining order, and the sums that join_live compares with
// the free space and with the length of the finished file.
struct PartFiles {
    std::vector<fs::path> files;
    double seconds = 0;
    std::uintmax_t bytes = 0;
};

// Checks that every part is there and that they fit together.
Result<PartFiles> check_parts(const std::vector<Json>& parts)
{
    PartFiles checked;
    std::vector<StreamShape> first_shape;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Messages count parts from 1, while the index starts at 0.
        const int number = static_cast<int>(i) + 1;
        const fs::path file(text_field(parts[i], "file_path"));
        std::error_code ec;
        if (file.empty() || !file.is_absolute() || !fs::is_regular_file(file, ec)) {
            return refused("the file of part " + std::to_string(number) + " is gone (" + file.string() + ")");
        }
        auto shape = probe_streams(file);
        // A file that ffprobe opens but finds no streams in is refused as well, since it would
        // give nothing to compare or copy.
        if (!shape || shape.value().empty()) {
            return refused("part " + std::to_string(number) + " cannot be read (" + file.string() + ")");
        }
        // Part 1 sets the shape and each later part is compared with it alone. As the comparison
        // is plain equality, parts that match part 1 also match each other.
        if (i == 0) {
            first_shape = shape.value();
        } else if (auto differs = shape_difference(first_shape, shape.value(), number)) {
            return refused(*differs + "; they cannot be joined without re-encoding");
        }
        const auto seconds = probe_seconds(file);
        if (!seconds) {
            return refused("the length of part " + std::to_string(number) + " cannot be read");
        }
        checked.seconds += *seconds;
        checked.bytes += fs::file_size(file, ec);
        checked.files.push_back(file);
    }
    return checked;
}

// Copies the parts, one after the other, into `target`; true when ffmpeg
// made a file.
Status concatenate(const fs::path& ffmpeg, const PartFiles& parts, const fs::path& target)
{
    // Must stay in scope until ffmpeg has finished, because ffmpeg reads the list from this
    // folder. Its destructor cleans up on every way out of the function.
    auto folder = PrivateFolder::make();
    if (!folder) {
        return folder.error();
    }
    const fs::path list = folder.value().path() / "parts.txt";
    {
        // The inner block closes the stream before ffmpeg opens the list.
        std::ofstream out(list, std::ios::binary | std::ios::trunc);
        out << "ffconcat version 1.0\n";
        for (const auto& file : parts.files) {
            const auto line = concat_list_line(file);
            if (!line) {
                return refused("a path with a line break cannot be listed: " + file.string());
            }
            out << *line;
        }
        // A stream stays failed after an earlier error, so this one test also catches a failed
        // open or a failed write of any line above.
        if (!out.flush()) {
            return Error{"Cannot write " + list.string(), std::make_error_code(std::errc::io_error)};
        }
    }
    // We wrote the list, and its paths are absolute: "-safe 0" lets them through.
    const auto done = process::run_to_end({ffmpeg.string(), "-hide_banner", "-y", "-nostdin", "-loglevel", "error",
                                           "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", "-movflags",
                                           "+faststart", "-f", "mp4", target.string()},
                                          process::Lifetime::EndsWithUs);
    if (!done) {
        return done.error();
    }
    std::error_code ec;
    // Exit code 0 alone is not taken as success: the target must also exist as a regular file and
    // not be empty.
    if (done.value() != 0 || !fs::is_regular_file(target, ec) || fs::file_size(target, ec) == 0) {
        return Error{"ffmpeg could not join the parts (exit code " + std::to_string(done.value()) + ")",
                     std::make_error_code(std::errc::io_error)};
    }
    return Ok{};
}

}  // namespace

Result<std::vector<StreamShape>> probe_streams(const fs::path& file)
{
    const auto ffprobe = binaries::ffprobe_path();
    if (!ffprobe || !ffprobe.value()) {
        return Error{"Video encoding component not found", std::make_error_code(std::errc::no_such_file_or_directory)};
    }
    const auto done = process::run_and_capture({ffprobe.value()->string(), "-v", "error", "-show_entries",
                                                "stream=codec_type,codec_name,width,height,sample_rate,channels", "-of",
                                                "json", file.string()},
                                               PROBE_OUTPUT_LIMIT, process::Lifetime::EndsWithUs);
    if (!done) {
        return done.error();
    }
    // With exceptions turned off, bad JSON gives a discarded value. That is not an object, so the
    // test below handles it together with a failed exit code.
    const Json answer = Json::parse(done.value().output, nullptr, false);
    if (done.value().exit_code != 0 || !answer.is_object() || !answer.contains("streams") ||
        !answer["streams"].is_array()) {
        return Error{"ffprobe cannot read " + file.string(), std::make_error_code(std::errc::io_error)};
    }
    std::vector<StreamShape> shapes;
    for (const auto& stream : answer["streams"]) {
        StreamShape shape;
        shape.type = text_field(stream, "codec_type");
        shape.codec = text_field(stream, "codec_name");
        // An absent field becomes null here and then 0 in number_of, so audio streams get width
        // and height 0.
        shape.width = number_of(stream.value("width", Json()));
        shape.height = number_of(stream.value("height", Json()));
        shape.sample_rate = number_of(stream.value("sample_rate", Json()));
        shape.channels = number_of(stream.value("channels", Json()));
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

std::optional<std::string> shape_difference(const std::vector<StreamShape>& first,
                                            const std::vector<StreamShape>& other, int other_number)
{
    const std::string part = "part " + std::to_string(other_number);
    if (first.size() != other.size()) {
        return part + " has " + std::to_string(other.size()) + " streams, part 1 has " + std::to_string(first.size());
    }
    // Streams are compared by position, so two files holding the same streams in a different order
    // count as different.
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (same_shape(first[i], other[i])) {
            continue;
        }
        // With type and codec equal, a video mismatch comes down to the picture size, so the short
        // form is enough: "part 2 is 1280x720, part 1 is 1920x1080".
        if (first[i].type == "video" && other[i].type == "video" && first[i].codec == other[i].codec) {
            return part + " is " + std::to_string(other[i].width) + "x" + std::to_string(other[i].height) +
                   ", part 1 is " + std::to_string(first[i].width) + "x" + std::to_string(first[i].height);
        }
        return part + " has " + describe(other[i]) + ", part 1 has " + describe(first[i]);
    }
    return std::nullopt;
}

std::optional<double> probe_seconds(const fs::path& file)
{
    const auto ffprobe = binaries::ffprobe_path();
    if (!ffprobe || !ffprobe.value()) {
        return std::nullopt;
    }
    std::vector<std::string> argv{ffprobe.value()->string()};
    const auto args = duration_arguments(file);
    argv.insert(argv.end(), args.begin(), args.end());
    const auto done = process::run_and_capture(argv, PROBE_OUTPUT_LIMIT, process::Lifetime::EndsWithUs);
    if (!done || done.value().exit_code != 0) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const double seconds = std::stod(done.value().output, &used);
        // std::stod also accepts "nan" and "inf", which would make the sums and the length check
        // meaningless. Text with no number, such as "N/A", throws and ends in the catch below.
        return std::isfinite(seconds) && seconds >= 0 ? std::optional<double>(seconds) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> concat_list_line(const fs::path& path)
{
    const std::string text = path.string();
    if (text.find_first_of("\r\n") != std::string::npos) {
        return std::nullopt;
    }
    std::string line = "file '";
    // For "/v/it's.mp4" the finished line is: file '/v/it'\''s.mp4'
    for (const char c : text) {
        // Nothing is special inside quotes but the quote itself, which
        // cannot be quoted: close, escape, reopen.
        line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    line += "'\n";
    return line;
}

Result<Json> join_live(RecordingStore& store, const std::string& live_key_wanted)
{
    // Held for the whole join, ffmpeg run included. A second caller therefore lists the store only
    // after the first has replaced its records, and two joins cannot settle on the same free
    // target name.
    static std::mutex joining;
    const std::lock_guard one_at_a_time(joining);

    auto listed = store.list();
    if (!listed) {
        return listed.error();
    }
    std::vector<Json> parts;
    for (auto& group : group_by_live(listed.value())) {
        if (!live_key_wanted.empty() && group.key == live_key_wanted) {
            parts = std::move(group.parts);
            break;
        }
    }
    // An empty key or one that matches no live leaves `parts` empty and is refused here too.
    if (parts.size() < 2) {
        return refused("this live has only one part");
    }
    const auto ffmpeg = binaries::ffmpeg_path();
    if (!ffmpeg || !ffmpeg.value()) {
        return Error{"Video encoding component not found", std::make_error_code(std::errc::no_such_file_or_directory)};
    }
    auto checked = check_parts(parts);
    if (!checked) {
        return checked.error();
    }
    const PartFiles& files = checked.value();

    const fs::path folder = files.files.front().parent_path();
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    // Stream copy makes the result about as large as the parts together, and the parts are still
    // on disk while it is written. If the free space cannot be read, the join goes ahead without
    // this check.
    if (!ec && space.available < files.bytes + REMUX_SPACE_MARGIN) {
        return refused("the joined copy needs about " + std::to_string(files.bytes / (1024ULL * 1024)) + " MB, and " +
                       folder.string() + " has " + std::to_string(space.available / (1024ULL * 1024)) + " MB free");
    }
    const auto target = joined_path(files.files.front());
    if (!target) {
        return refused("no free name for the joined file in " + folder.string());
    }
    if (auto made = concatenate(*ffmpeg.value(), files, *target); !made) {
        // ffmpeg may have left a partial file. The name was free when it was chosen, so this
        // removes the join's own output and not an earlier recording.
        fs::remove(*target, ec);
        return made.error();
    }
    const auto seconds = probe_seconds(*target);
    // Catches output that ffmpeg reported as good but that lost or gained material. Parts of
    // 1800.2 s and 900.3 s add up to 2700.5 s, so a result from 2699.5 to 2701.5 s passes; one of
    // unknown length fails.
    if (!seconds || std::fabs(*seconds - files.seconds) > LENGTH_TOLERANCE_SECONDS) {
        fs::remove(*target, ec);
        return Error{"The joined file would last " + (seconds ? std::to_string(*seconds) : std::string("?")) +
                         " s instead of " + std::to_string(files.seconds) + " s; the parts are kept",
                     std::make_error_code(std::errc::io_error)};
    }
    const auto size = fs::file_size(*target, ec);
    if (ec) {
        fs::remove(*target, ec);
        return error_from_code("Cannot measure " + target->string(), ec);
    }

    std::vector<std::string> ids;
    ids.reserve(parts.size());
    for (const auto& part : parts) {
        ids.push_back(text_field(part, "id"));
    }
    Json record = joined_record(parts, live_key_wanted, *target, static_cast<std::int64_t>(size), *seconds);
    // The step that commits the join. When it fails, the joined file is removed, so no file stays
    // behind without a record, and the part files have not been touched yet.
    auto replaced = store.replace_many(ids, record);
    if (!replaced) {
        fs::remove(*target, ec);
        return replaced.error();
    }
    // Only now, with the joined file in the library, do the parts go.
    for (const auto& file : files.files) {
        // Parts with another extension stay on disk. remove returns false without an error for a
        // file that is already gone, so only a real failure is logged, and it does not undo a join
        // that is already in the library.
        if (file.extension() == ".mp4" && !fs::remove(file, ec) && ec) {
            log().warn("Could not remove part {}: {}", file.string(), ec.message());
        }
    }
    log().info("Joined {} parts into {}", files.files.size(), target->string());
    return record;
}

}  // namespace orvella
