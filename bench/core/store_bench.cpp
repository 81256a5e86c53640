// Store costs against plain nlohmann-json on the same files, in one run:
// 10,000 recordings and 1,000 creators on disk. Prints a table of median
// wall times and their ratio to the faster plain read-and-parse of the same
// file. Targets: a read within 1.5x, a change within 3x. Rounds interleave
// the operations so that load from other processes hits them all alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/services/creator_store.hpp"
#include "core/services/recording_store.hpp"
#include "support/temp_home.hpp"

namespace {

using orvella::Json;
namespace fs = std::filesystem;

constexpr int RECORDINGS = 10000;
// Also spreads the recordings: 10,000 records over 1,000 creators gives ten each.
constexpr int CREATORS = 1000;
constexpr int RECORDING_ROUNDS = 15;
constexpr int CREATOR_ROUNDS = 61;  // small file: more rounds against scheduling noise

// Ends the whole run when an operation fails, so a failed call never enters the table as a fast
// time. Testing the result also makes each timed operation's outcome count.
void must(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

// Builds a fixed, UUID-shaped id of 36 characters after the kind prefix, which fits the buffer
// with its terminator. The first group is i * 7919 in hex, the last is i in decimal: id_for("r",
// 1) gives r00001eef-0000-4000-8000-000000000001. Ids of one kind differ because i itself is in
// them, and the same i gives the same id again, which is how main looks records up later.
std::string id_for(const char* kind, int i)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012d", static_cast<unsigned>(i * 7919), i);
    return std::string(kind) + text;
}

// The record depends on i alone, so the file has the same contents on every run. Record 5003
// belongs to creator 3, with the same id that creator(3) carries. The title holds multi-byte
// UTF-8, so parsing and writing also meet text beyond ASCII.
Json recording(int i)
{
    const std::string name = "creator" + std::to_string(i % CREATORS);
    return Json{{"id", id_for("r", i)},
                {"creator_id", id_for("c", i % CREATORS)},
                {"platform", "tiktok"},
                {"username", name},
                {"title", "Live tonight \xf0\x9f\x8e\xa4 caf\xc3\xa9 session #" + std::to_string(i)},
                {"file_path", "/home/user/Videos/Orvella/tiktok_" + name + "_20250101_" + std::to_string(i) + ".mp4"},
                {"file_size", 104857600 + i},
                {"duration", 3600 + i % 600},
                {"started_at", 1700000000 + i * 97 % 5000000},
                {"ended_at", 1700003600 + i * 97 % 5000000},
                {"status", "completed"}};
}

// Every third creator is monitored: 334 of the 1,000, from index 0 to 999.
Json creator(int i)
{
    return Json{{"id", id_for("c", i)},
                {"platform", "tiktok"},
                {"username", "creator" + std::to_string(i)},
                {"monitoring", i % 3 == 0}};
}

// Reads the bytes unchanged, in binary mode. A file that cannot be opened yields an empty string,
// not an error at this point.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The processing part of a change: read, parse, edit and text form, no write.
void change_in_memory(const fs::path& path, const std::function<void(Json&)>& edit)
{
    auto document = orvella::parse_json_text(slurp(path));
    edit(*document);
    // The text form is built only for its cost; the check uses the result, and the file stays
    // untouched, so this operation needs no reset.
    must(!orvella::to_json_text(*document).empty(), "text form");
}

// A change without the fsync: the same read, edit, text form and rename, only
// the flush to disk left out. For comparison only; the stores always flush.
void change_without_fsync(const fs::path& path, const std::function<void(Json&)>& edit)
{
    auto document = orvella::parse_json_text(slurp(path));
    edit(*document);
    const std::string text = orvella::to_json_text(*document);
    // The temporary file sits beside the target, so the rename stays within one file system, where
    // it can replace the target in one step.
    const std::string temp = path.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The descriptor is tested first, so nothing is written to a failed open. A short write counts
    // as a failure too.
    must(fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write");
    ::close(fd);
    // From here on the file holds the edited document, so an operation using this function needs a
    // reset to start from the original again.
    must(::rename(temp.c_str(), path.c_str()) == 0, "rename");
}

// One table row with its samples. The constructor lets a row leave out `reset`; the empty function
// is then skipped by measure(). `target` is only printed, not compared with the result.
struct Operation {
    Operation(std::string name_, const char* target_, std::function<void()> run_, std::function<void()> reset_ = {})
        : name(std::move(name_)), target(target_), run(std::move(run_)), reset(std::move(reset_))
    {
    }

    std::string name;
    const char* target;  // "" for a baseline or a breakdown row
    std::function<void()> run;
    std::function<void()> reset;  // untimed, before each round
    std::vector<double> times;
};

// Sorts a copy, so the samples keep their order. Both round counts are odd, so size / 2 is the
// true middle: index 7 of 15, index 30 of 61. At least one sample is required.
double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Adds one sample to each operation per round, in list order.
void measure(std::vector<Operation>& operations, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        for (auto& op : operations) {
            // The reset comes before the run and before the clock starts. The file therefore stays
            // as the last change left it until another reset, and an operation without one sees
            // whatever its predecessor wrote.
            if (op.reset) {
                op.reset();
            }
            const auto start = std::chrono::steady_clock::now();
            op.run();
            op.times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
}

// The first two operations are the plain baselines.
void print(const char* title, const std::vector<Operation>& operations)
{
    // The faster of the two baselines is the divisor for the whole table. With baseline medians of
    // 40 and 50 ms, an operation taking 60 ms shows 1.50x, and the faster baseline itself shows
    // 1.00x.
    const double base = std::min(median(operations[0].times), median(operations[1].times));
    std::printf("%s\n%-44s %10s %9s %7s\n", title, "operation", "median ms", "ratio", "target");
    for (const auto& op : operations) {
        const double ms = median(op.times);
        std::printf("%-44s %10.2f %8.2fx %7s\n", op.name.c_str(), ms, ms / base, op.target);
    }
    std::printf("\n");
}

}  // namespace

int main()
{
    orvella::test::TempHome home;
    const fs::path recordings_path = home.path() / "recordings.json";
    const fs::path creators_path = home.path() / "creators.json";

    Json recordings = Json::array();
    for (int i = 0; i < RECORDINGS; ++i) {
        recordings.push_back(recording(i));
    }
    Json creators = Json::array();
    for (int i = 0; i < CREATORS; ++i) {
        creators.push_back(creator(i));
    }
    // Serialised once and kept, so each restore writes back identical bytes without paying for the
    // text form again.
    const std::string recordings_text = orvella::to_json_text(recordings);
    const std::string creators_text = orvella::to_json_text(creators);
    const auto restore_recordings = [&] { orvella::test::write_file(recordings_path, recordings_text); };
    const auto restore_creators = [&] { orvella::test::write_file(creators_path, creators_text); };
    restore_recordings();
    restore_creators();

    orvella::RecordingStore recording_store(recordings_path);
    orvella::CreatorStore creator_store(creators_path);
    std::vector<std::string> twenty_recordings;
    std::vector<std::string> twenty_creators;
    // The steps spread the ids over the files and stay in range: the last ones are 19 * 487 = 9253
    // of 10,000 recordings and 19 * 47 = 893 of 1,000 creators. All twenty are distinct and
    // present, which the size checks on the deletions rely on.
    for (int i = 0; i < 20; ++i) {
        twenty_recordings.push_back(id_for("r", i * 487));
        twenty_creators.push_back(id_for("c", i * 47));
    }
    // Index 10,001 lies beyond the generated 0 to 9,999, so the added id is not yet in the file.
    const auto add_recording = [](Json& list) { list.push_back(recording(RECORDINGS + 1)); };
    const auto add_creator = [](Json& list) { list.push_back(creator(CREATORS + 1)); };

    // Reads and changes are timed in separate groups, each with its own
    // baselines: on this disk a read that lands just after a flushed write
    // can wait on the file system's journal, which is not the store's cost.
    const auto baselines = [&](const fs::path& path) {
        return std::vector<Operation>{
            {"read + nlohmann::json::parse", "",
             [&, path] { must(!nlohmann::json::parse(slurp(path)).empty(), "parse"); }},
            {"read + nlohmann::ordered_json::parse", "",
             [&, path] { must(!Json::parse(slurp(path)).empty(), "parse"); }},
        };
    };
    // Puts the two baselines at the front, where print() expects to find them.
    const auto with_baselines = [&](const fs::path& path, std::vector<Operation> operations) {
        auto all = baselines(path);
        for (auto& op : operations) {
            all.push_back(std::move(op));
        }
        return all;
    };

    // Reads leave the file alone, so no reset is given. The `get` row asks for record 5000,
    // halfway through the list, and also fails if the record is not found.
    auto recording_reads = with_baselines(
        recordings_path, {{"RecordingStore::list", "1.5x", [&] { must(recording_store.list().ok(), "list"); }},
                          {"RecordingStore::get", "1.5x",
                           [&] { must(recording_store.get(id_for("r", 5000)).value().has_value(), "get"); }}});
    // The store's add and the two breakdown rows append the same record, so their times can be set
    // side by side. The deletion needs its restore each round: the twenty ids must be back before
    // they can be deleted again.
    auto recording_changes = with_baselines(
        recordings_path,
        {{"RecordingStore::add", "3x", [&] { must(recording_store.add(recording(RECORDINGS + 1)).ok(), "add"); },
          restore_recordings},
         {"RecordingStore::delete_many (20 ids)", "3x",
          [&] { must(recording_store.delete_many(twenty_recordings).value().size() == 20, "delete_many"); },
          restore_recordings},
         {"  add: processing only, no write", "", [&] { change_in_memory(recordings_path, add_recording); }},
         {"  add: written without fsync", "", [&] { change_without_fsync(recordings_path, add_recording); },
          restore_recordings}});
    auto creator_reads = with_baselines(
        creators_path,
        {{"CreatorStore::list", "1.5x", [&] { must(creator_store.list().ok(), "list"); }},
         {"CreatorStore::get", "1.5x", [&] { must(creator_store.get(id_for("c", 500)).value().has_value(), "get"); }}});
    // The name matches none of the generated ones, creator0 to creator999, and the restore removes
    // it again, so each round adds a creator the file does not yet hold.
    auto creator_changes = with_baselines(
        creators_path, {{"CreatorStore::add", "3x", [&] { must(creator_store.add("tiktok", "newcomer").ok(), "add"); },
                         restore_creators},
                        {"CreatorStore::remove_many (20 ids)", "3x",
                         [&] { must(creator_store.remove_many(twenty_creators).value().size() == 20, "remove_many"); },
                         restore_creators},
                        {"  add: processing only, no write", "", [&] { change_in_memory(creators_path, add_creator); }},
                        {"  add: written without fsync", "", [&] { change_without_fsync(creators_path, add_creator); },
                         restore_creators}});
    // The reads of a file are measured before its changes, so they see exactly the generated
    // records; the change groups leave their file modified at the end.
    measure(recording_reads, RECORDING_ROUNDS);
    measure(recording_changes, RECORDING_ROUNDS);
    measure(creator_reads, CREATOR_ROUNDS);
    measure(creator_changes, CREATOR_ROUNDS);

    std::printf("recordings.json %zu bytes, creators.json %zu bytes; medians of %d and %d interleaved rounds; "
                "ratio to the faster plain read + parse of the same group\n\n",
                recordings_text.size(), creators_text.size(), RECORDING_ROUNDS, CREATOR_ROUNDS);
    print("recordings.json, 10,000 records: reads", recording_reads);
    print("recordings.json, 10,000 records: changes", recording_changes);
    print("creators.json, 1,000 records: reads", creator_reads);
    print("creators.json, 1,000 records: changes", creator_changes);
    return 0;
}
