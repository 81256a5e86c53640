/*
 * Runs RecordingStore against a real recordings.json in a temporary home. Tests put records in the
 * file or start without one, call the store, then compare the result, the saved JSON and the
 * number of listener calls. Two orders run through the checks: list() and get() go by start time,
 * newest first, while delete_many() and replace_many() answer in file order. A refused call or one
 * that finds nothing to delete must leave both the file and the listener count as they were.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/uuid.hpp"
#include "core/services/recording_store.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::vector<std::string> ids_of(const std::vector<Json>& records)
{
    std::vector<std::string> ids;
    for (const auto& record : records) {
        // The fallback keeps one entry per record, so a record without an id cannot shorten the
        // result and shift the others.
        ids.push_back(text_field(record, "id", "?"));
    }
    return ids;
}

// The same arguments build an equal record, so tests call it again for the expected value of a
// whole-record comparison. The times agree with the duration: a start of 300 ends at 360.
Json recording(std::string id, std::int64_t started_at)
{
    return Json{{"id", std::move(id)},      {"creator_id", "c1"},           {"platform", "tiktok"}, {"username", "ann"},
                {"title", "Untitled"},      {"file_path", "/videos/a.mp4"}, {"file_size", 1024},    {"duration", 60},
                {"started_at", started_at}, {"ended_at", started_at + 60},  {"status", "completed"}};
}

class RecordingStoreTest : public ::testing::Test {
protected:
    RecordingStoreTest()
    {
        // Members are initialised before this body runs, so the counter exists by the time the
        // listener can fire.
        store.add_listener([this] { ++notified; });
    }

    // Writes past the store, so seeding does not add to the listener count.
    void seed(const std::vector<Json>& records) { write_file(file, to_json_text(Json(records))); }

    test::TempHome home;
    // Built from home, which therefore has to stay declared above it.
    fs::path file = home.data_dir() / "recordings.json";
    RecordingStore store;
    std::atomic<int> notified{0};  // listeners run on the changing threads
};

TEST_F(RecordingStoreTest, UsesRecordingsJsonInTheDataFolder)
{
    EXPECT_EQ(store.path(), file);
    // Listing with no file present gives an empty list and creates the file with an empty array.
    const auto records = store.list();
    ASSERT_TRUE(records.ok());
    EXPECT_TRUE(records.value().empty());
    EXPECT_EQ(read_file(file), "[]");
}

TEST_F(RecordingStoreTest, ListIsNewestFirstAndStableWithMissingTimesLast)
{
    // The two records at 300 keep their file order, and 200.7 ranks between 300 and 100. A
    // missing, null or text time counts as no time, so "400" does not come first but joins the
    // others at the end, in file order. The bare string is left out.
    write_file(file, R"([
        {"id": "first300", "started_at": 300},
        {"id": "none"},
        {"id": "100", "started_at": 100},
        {"id": "null", "started_at": null},
        {"id": "second300", "started_at": 300},
        {"id": "text", "started_at": "400"},
        {"id": "fraction", "started_at": 200.7},
        "not a record"])");
    const auto records = store.list();
    ASSERT_TRUE(records.ok());
    EXPECT_EQ(ids_of(records.value()),
              (std::vector<std::string>{"first300", "second300", "fraction", "100", "none", "null", "text"}));
}

TEST_F(RecordingStoreTest, GetTakesTheFirstMatchInListOrder)
{
    // File order alone would give "old". Newest first puts the two records at 300 ahead, and the
    // stable order then picks "new" over "later in file".
    write_file(file, R"([{"id": "x", "started_at": 100, "title": "old"},
                         {"id": "x", "started_at": 300, "title": "new"},
                         {"id": "x", "started_at": 300, "title": "later in file"}])");
    const auto found = store.get("x");
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found.value().has_value());
    EXPECT_EQ(text_field(*found.value(), "title"), "new");
    const auto missing = store.get("y");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value().has_value());
}

TEST_F(RecordingStoreTest, AddAppendsAndGivesAnIdOnlyWhenMissing)
{
    seed({recording("old", 500)});
    Json without_id = recording("", 100);
    // Removes the key altogether, since an empty id would be a different case from a missing one.
    without_id.erase("id");
    const auto added = store.add(without_id);
    ASSERT_TRUE(added.ok()) << added.error().message;
    const std::string new_id = text_field(added.value(), "id");
    EXPECT_TRUE(uuid::is_canonical_v4(new_id)) << new_id;

    const auto kept = store.add(recording("mine", 50));
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(text_field(kept.value(), "id"), "mine");
    EXPECT_EQ(notified, 2);

    const Json saved = Json::parse(read_file(file));
    EXPECT_EQ(ids_of(saved.get<std::vector<Json>>()), (std::vector<std::string>{"old", new_id, "mine"}));
    EXPECT_EQ(saved[2], recording("mine", 50)) << "keys keep their order";
    EXPECT_EQ(saved[1], added.value());
}

TEST_F(RecordingStoreTest, AddReturnsWhatTheFileHolds)
{
    Json record = recording("r", 1);
    // The title holds a four-byte character, a two-byte one and a lone 0xff, which is not valid
    // UTF-8.
    record["title"] = "Live \xf0\x9f\x8e\xa4 caf\xc3\xa9 \xff";
    const auto added = store.add(record);
    ASSERT_TRUE(added.ok());
    // The bad byte comes back as U+FFFD (ef bf bd), the same replacement the file gets, so callers
    // see what a later list() returns.
    EXPECT_EQ(text_field(added.value(), "title"), "Live \xf0\x9f\x8e\xa4 caf\xc3\xa9 \xef\xbf\xbd");
    // The file text is pure ASCII: U+1F3A4 is written as the surrogate pair d83c, dfa4.
    EXPECT_NE(read_file(file).find(R"("title": "Live \ud83c\udfa4 caf\u00e9 \ufffd")"), std::string::npos);
    const auto listed = store.list();
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.value().at(0), added.value());
}

TEST_F(RecordingStoreTest, AddRefusesWhatIsNotARecord)
{
    for (const Json& bad : {Json::array(), Json("text"), Json(nullptr), Json(3)}) {
        const auto added = store.add(bad);
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error().code, std::errc::invalid_argument);
    }
    // The refusal comes before any file access that would create recordings.json.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(notified, 0);
}

TEST_F(RecordingStoreTest, DeleteManyReturnsWholeRecordsInFileOrder)
{
    Json with_thumbnail = recording("c", 100);
    with_thumbnail["thumbnail_path"] = "/videos/c.jpg";
    seed({recording("a", 300), recording("b", 200), with_thumbnail, recording("d", 400)});

    // The repeated "c" yields one record, the unknown "zzz" is no error, and the answer follows
    // the file (a, c), not the request.
    const auto removed = store.delete_many({"c", "a", "c", "zzz"});
    ASSERT_TRUE(removed.ok());
    ASSERT_EQ(removed.value().size(), 2U);
    EXPECT_EQ(removed.value()[0], recording("a", 300));
    EXPECT_EQ(removed.value()[1], with_thumbnail);
    EXPECT_EQ(ids_of(Json::parse(read_file(file)).get<std::vector<Json>>()), (std::vector<std::string>{"b", "d"}));
    // One call for the whole batch, although two records went.
    EXPECT_EQ(notified, 1);

    const auto one = store.delete_recording("d");
    ASSERT_TRUE(one.ok());
    ASSERT_TRUE(one.value().has_value());
    EXPECT_EQ(*one.value(), recording("d", 400));
    EXPECT_EQ(notified, 2);
}

TEST_F(RecordingStoreTest, DeletingNothingWritesNothing)
{
    seed({recording("a", 1)});
    const std::string before = read_file(file);
    const auto none = store.delete_recording("zzz");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());
    const auto empty = store.delete_many({});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
    EXPECT_EQ(read_file(file), before);
    // Checked besides the text, because a rewrite with equal content would not show there.
    EXPECT_EQ(notified, 0);
}

TEST_F(RecordingStoreTest, ReplaceManyPutsOneRecordWhereTheFirstReplacedOneWas)
{
    seed({recording("a", 300), recording("p1", 200), recording("b", 250), recording("p2", 210)});

    // The file holds a, p1, b, p2. The new record takes the place of p1, the first of the two in
    // the file, although p2 is named first; p2 then drops out, leaving a, whole, b.
    const auto replaced = store.replace_many({"p2", "p1"}, recording("whole", 200));

    ASSERT_TRUE(replaced.ok()) << replaced.error().message;
    EXPECT_EQ(ids_of(replaced.value()), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(ids_of(Json::parse(read_file(file)).get<std::vector<Json>>()),
              (std::vector<std::string>{"a", "whole", "b"}));
    EXPECT_EQ(notified, 1);
}

TEST_F(RecordingStoreTest, ReplaceManyChangesNothingWhenARecordIsGone)
{
    seed({recording("p1", 200), recording("p2", 210)});
    const std::string before = read_file(file);

    // One unknown id refuses the whole call, so p1 stays too. An empty id list also fails here,
    // whereas delete_many() accepts one.
    for (const auto& ids : {std::vector<std::string>{"p1", "gone"}, std::vector<std::string>{}}) {
        const auto replaced = store.replace_many(ids, recording("whole", 200));
        EXPECT_FALSE(replaced.ok());
    }
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(notified, 0);
}

TEST_F(RecordingStoreTest, ConcurrentAddsAndDeletesLoseAndReviveNothing)
{
    std::vector<Json> seeded;
    std::vector<std::string> doomed;
    for (int i = 0; i < 20; ++i) {
        seeded.push_back(recording("seed" + std::to_string(i), i));
        // Dooms the even seeds, 10 of the 20.
        if (i % 2 == 0) {
            doomed.push_back("seed" + std::to_string(i));
        }
    }
    seed(seeded);

    constexpr int THREADS = 3;
    constexpr int EACH = 12;
    std::vector<std::thread> threads;
    // One slot per thread, the last for the deleting one, so the counts need no lock; they are
    // read only after the joins.
    std::vector<int> failures(THREADS + 1, 0);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                Json record = recording("", 1000 + i);
                record.erase("id");
                failures[t] += store.add(record).ok() ? 0 : 1;
            }
        });
    }
    threads.emplace_back([&] {
        // One deletion per doomed id, interleaved with the adds.
        for (const auto& id : doomed) {
            const auto removed = store.delete_recording(id);
            // No other thread deletes, so a doomed id that is not found counts as a failure as
            // well.
            failures[THREADS] += (removed.ok() && removed.value().has_value()) ? 0 : 1;
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), THREADS + 1);

    const auto records = store.list();
    ASSERT_TRUE(records.ok());
    // 20 seeded less 10 deleted plus 3 times 12 added makes 46. A smaller number means that one
    // change overwrote another.
    EXPECT_EQ(records.value().size(), seeded.size() - doomed.size() + THREADS * EACH);
    for (const auto& id : ids_of(records.value())) {
        // An add that saved a list read before a deletion would bring the deleted record back.
        EXPECT_EQ(std::find(doomed.begin(), doomed.end(), id), doomed.end()) << id << " came back";
    }
}

}  // namespace
}  // namespace orvella
