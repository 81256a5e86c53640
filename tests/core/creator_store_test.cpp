/*
 * Drives the creator list through its public calls and compares what they return with the JSON
 * file they leave behind. Most tests share a fixture that sets up a store under a temporary home
 * and counts listener calls; resetting the count after the setup leaves only the calls caused by
 * the step under test. File text and inode numbers together show whether a step wrote anything.
 * Parameterised groups feed in unusual names and damaged files, and further tests cover
 * hand-edited records, listeners and threads. The last test needs no store and checks how a
 * monitoring flag is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/platform/uuid.hpp"
#include "core/services/creator_store.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A new inode means the file was replaced; the same one means it was not rewritten.
ino_t inode_of(const fs::path& path)
{
    // The struct keyword is required because stat names both a type and a function. When the file
    // cannot be examined the result is 0.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::string> usernames(const std::vector<Json>& records)
{
    std::vector<std::string> names;
    for (const auto& record : records) {
        // The "?" keeps a record without a username visible in the compared list, so positions and
        // length still match the records.
        names.push_back(text_field(record, "username", "?"));
    }
    return names;
}

class CreatorStoreTest : public ::testing::Test {
protected:
    CreatorStoreTest()
    {
        // Registered before the test body runs, so this listener comes ahead of those a test adds.
        // Capturing this is fine as the store is a member of the same fixture.
        store.add_listener([this] { ++notified; });
    }

    // Uses EXPECT because a fatal ASSERT returns without a value and cannot stand in a function
    // that returns one. After a failure the caller receives a null Json and the test carries on.
    Json add(std::string_view username)
    {
        auto record = store.add("tiktok", username);
        EXPECT_TRUE(record.ok()) << record.error().message;
        return record.ok() ? record.value() : Json();
    }

    // Declaration order matters: the home must exist before the path is derived from it and before
    // the store is built. Members are destroyed in reverse, so the store goes before the home
    // does.
    test::TempHome home;
    fs::path file = home.data_dir() / "creators.json";
    CreatorStore store;
    std::atomic<int> notified{0};  // listeners run on the changing threads
};

TEST_F(CreatorStoreTest, UsesCreatorsJsonInTheDataFolderAndCreatesItOnFirstRead)
{
    EXPECT_EQ(store.path(), file);
    const auto creators = store.list();
    ASSERT_TRUE(creators.ok()) << creators.error().message;
    EXPECT_TRUE(creators.value().empty());
    EXPECT_EQ(read_file(file), "[]");
    // Creating the empty file on a first read is not a change to the list, so listeners stay
    // silent.
    EXPECT_EQ(notified, 0);
}

TEST_F(CreatorStoreTest, AddWritesANewRecordInTheFileForm)
{
    const Json record = add("ann");
    const std::string id = text_field(record, "id");
    EXPECT_TRUE(uuid::is_canonical_v4(id)) << id;
    // Compares the exact text: two-space indentation, the key order id, platform, username,
    // monitoring, and no newline at the end. A change of any of these alters the file format.
    EXPECT_EQ(read_file(file), "[\n  {\n    \"id\": \"" + id +
                                   "\",\n    \"platform\": \"tiktok\",\n    \"username\": \"ann\",\n"
                                   "    \"monitoring\": false\n  }\n]");
    EXPECT_EQ(notified, 1);

    add("bob");
    add("cat");
    const auto creators = store.list();
    ASSERT_TRUE(creators.ok());
    EXPECT_EQ(usernames(creators.value()), (std::vector<std::string>{"ann", "bob", "cat"}));
    // The record handed back by add must equal the one later read from the file, so a caller may
    // use it without reading again.
    EXPECT_EQ(creators.value().front(), record);
}

// The first pair is passed to add as it stands; the stored pair is what must come back, both from
// add and from the file.
struct NormaliseCase {
    const char* name;
    const char* platform;
    const char* username;
    const char* stored_platform;
    const char* stored_username;
};

void PrintTo(const NormaliseCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring a second Test base class
// beside the one from the fixture.
class CreatorNormalising : public CreatorStoreTest, public ::testing::WithParamInterface<NormaliseCase> {};

TEST_P(CreatorNormalising, StoresTrimmedNamesAndLowerCasePlatform)
{
    const auto& c = GetParam();
    const auto record = store.add(c.platform, c.username);
    ASSERT_TRUE(record.ok()) << record.error().message;
    EXPECT_EQ(text_field(record.value(), "platform"), c.stored_platform);
    EXPECT_EQ(text_field(record.value(), "username"), c.stored_username);
    // What the file gives back is what was stored, escapes decoded.
    const auto creators = store.list();
    ASSERT_TRUE(creators.ok());
    ASSERT_EQ(creators.value().size(), 1U);
    EXPECT_EQ(creators.value()[0], record.value());
    EXPECT_EQ(read_file(file).find_first_of("\x80\xff"), std::string::npos) << "the file must be plain ASCII";
}

// Trimming covers Unicode spaces: U+00A0 before and U+3000 after "zoë" both go. The username keeps
// its case while the platform is lowered. The cat emoji, U+1F63A, lies above U+FFFF, so a JSON
// escape of it takes a surrogate pair that must decode to the same four bytes. The byte FF cannot
// occur in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(Inputs, CreatorNormalising,
                         ::testing::Values(NormaliseCase{"SpacesAndCase", " TikTok ", "  Alice\t", "tiktok", "Alice"},
                                           NormaliseCase{"UnicodeSpaces", "tiktok", "\xc2\xa0zo\xc3\xab\xe3\x80\x80",
                                                         "tiktok", "zo\xc3\xab"},
                                           NormaliseCase{"BeyondBasicPlane", "tiktok", "cat\xf0\x9f\x98\xba", "tiktok",
                                                         "cat\xf0\x9f\x98\xba"},
                                           NormaliseCase{"InvalidUtf8", "tiktok", "ab\xff", "tiktok",
                                                         "ab\xef\xbf\xbd"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CreatorStoreTest, AddOfAKnownCreatorIgnoresCaseAndChangesNothing)
{
    const Json alice = add("alice");
    const Json elodie = add("\xc3\x89lodie");  // Élodie
    const std::string before = read_file(file);
    const ino_t inode = inode_of(file);
    // The two adds above have already raised the count to 2; from here on it must stay at 0.
    notified = 0;

    for (const char* again : {"Alice", " ALICE ", "alice"}) {
        const auto record = store.add(" TikTok", again);
        ASSERT_TRUE(record.ok());
        EXPECT_EQ(record.value(), alice) << again;
    }
    // Differs from the stored name in the case of each letter, including the accented one, so the
    // comparison has to fold case beyond ASCII.
    const auto record = store.add("tiktok", "\xc3\xa9LODIE");  // éLODIE
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.value(), elodie);

    EXPECT_EQ(read_file(file), before);
    // Equal text alone would not reveal a rewrite with the same content; the inode does.
    EXPECT_EQ(inode_of(file), inode) << "the file was rewritten";
    EXPECT_EQ(notified, 0);

    // The same name on another platform is another creator.
    const auto other = store.add("youtube", "Alice");
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value()["id"], alice["id"]);
}

TEST_F(CreatorStoreTest, AddRefusesEmptyNames)
{
    // The last platform is a single U+3000, an ideographic space, so it is empty once trimmed,
    // just like the username of blanks and a tab.
    for (const auto& [platform, username] : std::vector<std::pair<const char*, const char*>>{
             {"tiktok", ""}, {"tiktok", " \t "}, {"", "ann"}, {"\xe3\x80\x80", "ann"}}) {
        const auto record = store.add(platform, username);
        ASSERT_FALSE(record.ok()) << "'" << platform << "' '" << username << "'";
        EXPECT_EQ(record.error().code, std::errc::invalid_argument);
    }
    // Refusal comes before the file is touched: even the "[]" that a first read would create is
    // missing.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(notified, 0);
}

TEST_F(CreatorStoreTest, GetFindsTheFirstRecordWithTheId)
{
    write_file(file, R"([{"id": "x", "username": "first"}, {"id": "x", "username": "second"}])");
    const auto found = store.get("x");
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found.value().has_value());
    EXPECT_EQ(text_field(*found.value(), "username"), "first");
    // An unknown id is a successful lookup with an empty optional. ok() speaks for reading the
    // file, has_value() for finding the record.
    const auto missing = store.get("y");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value().has_value());
}

// A hand-edited file with one id twice: what a reader was shown is what a
// change acts on, and the first change saves the repair.
TEST_F(CreatorStoreTest, ARecordRepeatingAnIdIsKnownByAnIdOfItsOwn)
{
    write_file(file, R"([{"id": "x", "platform": "tiktok", "username": "ann", "monitoring": true},
        {"id": "x", "platform": "tiktok", "username": "bob", "monitoring": true},
        {"id": "y", "platform": "tiktok", "username": "cid"},
        {"id": "x", "platform": "tiktok", "username": "dee"}])");
    const std::string before = read_file(file);
    const auto shown = store.list();
    ASSERT_TRUE(shown.ok());
    ASSERT_EQ(shown.value().size(), 4U);
    std::vector<std::string> ids;
    for (const auto& record : shown.value()) {
        ids.push_back(text_field(record, "id"));
    }
    EXPECT_EQ(ids[0], "x") << "the first keeps its id";
    EXPECT_EQ(ids[2], "y");
    // Four distinct ids mean that the replacements for "bob" and "dee" clash neither with each
    // other nor with "x" and "y".
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 4U);
    EXPECT_EQ(read_file(file), before) << "a read writes nothing";
    // The file still says "x" for this record, so the lookup succeeds only if a second read gives
    // it the same replacement id as the first.
    const auto bob = store.get(ids[1]);
    ASSERT_TRUE(bob.ok() && bob.value().has_value());
    EXPECT_EQ(text_field(*bob.value(), "username"), "bob");

    const auto switched = store.set_monitoring(ids[1], false);
    ASSERT_TRUE(switched.ok());
    EXPECT_TRUE(switched.value());
    const auto after = store.list();
    ASSERT_TRUE(after.ok());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(text_field(after.value()[i], "id"), ids[i]) << "saved as it was shown";
        // Only "ann" still has monitoring on: "bob" was just switched off, and "cid" and "dee"
        // have no such field, which counts as off.
        EXPECT_EQ(is_monitoring(after.value()[i]), i == 0) << i;
    }
    // The change was aimed at "bob", yet the replacement id of "dee" is saved along with it.
    EXPECT_EQ(Json::parse(read_file(file))[3]["id"], ids[3]);

    // After the repair "x" belongs to "ann" alone, so removing it spares the two records that once
    // shared the id.
    const auto removed = store.remove_many({"x"});
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed.value(), std::vector<std::string>{"x"});
    const auto left = store.list();
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(usernames(left.value()), (std::vector<std::string>{"bob", "cid", "dee"}));
}

TEST_F(CreatorStoreTest, RemoveManyReturnsRemovedIdsInFileOrder)
{
    const std::string a = text_field(add("a"), "id");
    const std::string b = text_field(add("b"), "id");
    const std::string c = text_field(add("c"), "id");
    notified = 0;

    // The request is out of order, names c twice and includes an unknown id. The result follows
    // the file instead, a then c, each listed once, and the whole batch causes one notification.
    const auto removed = store.remove_many({c, a, c, "unknown"});
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed.value(), (std::vector<std::string>{a, c}));
    EXPECT_EQ(notified, 1);
    const auto left = store.list();
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(usernames(left.value()), std::vector<std::string>{"b"});

    const auto one = store.remove(b);
    ASSERT_TRUE(one.ok());
    EXPECT_TRUE(one.value());
    // Removing the last record leaves an empty list in the file rather than deleting the file.
    EXPECT_EQ(read_file(file), "[]");
    EXPECT_EQ(notified, 2);
}

TEST_F(CreatorStoreTest, RemoveOfUnknownIdsWritesNothing)
{
    add("a");
    const ino_t inode = inode_of(file);
    notified = 0;
    const auto removed = store.remove_many({"nope", "also-nope"});
    ASSERT_TRUE(removed.ok());
    // Ids that match nothing are no error: the call succeeds with an empty list, and the single
    // remove below succeeds with false.
    EXPECT_TRUE(removed.value().empty());
    const auto one = store.remove("nope");
    ASSERT_TRUE(one.ok());
    EXPECT_FALSE(one.value());
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(notified, 0);
}

TEST_F(CreatorStoreTest, RemoveManyOfNothingDoesNotReadTheFile)
{
    // Any read would fail here: a folder stands where the file should be.
    fs::create_directories(file);
    const auto removed = store.remove_many({});
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    EXPECT_TRUE(removed.value().empty());
    // Proves that the obstacle works: a call that does read the file fails, so the success above
    // came without reading.
    EXPECT_FALSE(store.list().ok());
}

TEST_F(CreatorStoreTest, SetMonitoringSavesEvenWithoutChangeAndReportsUnknownIds)
{
    const std::string a = text_field(add("a"), "id");
    add("b");
    notified = 0;

    // The second true repeats the value already stored, which is the round that shows a save
    // without a change.
    for (const bool value : {true, true, false}) {
        const ino_t inode = inode_of(file);
        const auto set = store.set_monitoring(a, value);
        ASSERT_TRUE(set.ok());
        EXPECT_TRUE(set.value());
        EXPECT_NE(inode_of(file), inode) << "saved even when the value did not change";
        const auto record = store.get(a);
        ASSERT_TRUE(record.ok() && record.value());
        // The fallback is the opposite of the expected value, so a missing field fails the check
        // instead of passing by default.
        EXPECT_EQ(bool_field(*record.value(), "monitoring", !value), value);
    }
    EXPECT_EQ(notified, 3);

    const std::string before = read_file(file);
    const auto unknown = store.set_monitoring("nope", true);
    ASSERT_TRUE(unknown.ok());
    EXPECT_FALSE(unknown.value());
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(notified, 3);
}

TEST_F(CreatorStoreTest, SetMonitoringAllAlwaysSavesAndNotifies)
{
    // Nothing has been stored yet, and still the call writes an empty list and notifies.
    ASSERT_TRUE(store.set_monitoring_all(true).ok());
    EXPECT_EQ(read_file(file), "[]");
    EXPECT_EQ(notified, 1);

    add("a");
    add("b");
    ASSERT_TRUE(store.set_monitoring_all(true).ok());
    const auto creators = store.list();
    ASSERT_TRUE(creators.ok());
    for (const auto& record : creators.value()) {
        EXPECT_TRUE(bool_field(record, "monitoring"));
    }
    // One call on the empty list, two adds and one call on the filled list make 4.
    EXPECT_EQ(notified, 4);
}

TEST_F(CreatorStoreTest, ListenersRunInOrderAndAFailingOneStopsNothing)
{
    std::vector<std::string> calls;
    const auto first = [&] { calls.emplace_back("first"); };
    store.add_listener(first);
    // This listener throws a standard exception and the next one a plain int, so catching
    // std::exception alone would not be enough to keep the later listeners running.
    store.add_listener([&] {
        calls.emplace_back("thrower");
        throw std::runtime_error("listener bug");
    });
    store.add_listener([&] {
        calls.emplace_back("non-standard thrower");
        throw 42;
    });
    // The same callable registered a second time runs a second time, after both throwers.
    store.add_listener(first);

    const auto record = store.add("tiktok", "ann");
    // The caller of add sees success although two listeners threw.
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(text_field(record.value(), "username"), "ann");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "thrower", "non-standard thrower", "first"}));
    EXPECT_EQ(notified, 1);
}

TEST_F(CreatorStoreTest, ListenersRunOutsideTheLock)
{
    // A listener that waits for another thread to use the store would
    // deadlock if the store still held its lock.
    bool other_thread_read = false;
    // The listener runs on the thread that calls add, which is this one, so the plain bool needs
    // no synchronisation.
    store.add_listener([&] {
        std::promise<bool> done;
        auto result = done.get_future();
        std::thread reader([&] { done.set_value(store.list().ok()); });
        // get() is reached only once the future is ready, so it does not block; a timeout yields
        // false through the short circuit.
        other_thread_read = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get();
        reader.join();
    });
    add("ann");
    EXPECT_TRUE(other_thread_read);
}

TEST_F(CreatorStoreTest, HandEditedRecordsNeverBreakAnOperation)
{
    write_file(file, R"([42, "text", null,
        {"id": "a", "platform": "tiktok", "username": "ann", "monitoring": true},
        {"platform": "tiktok"},
        {"id": 5, "username": null, "monitoring": "yes"},
        {"id": "b", "platform": " TikTok", "username": "Bob"},
        [1, 2]])");

    const auto creators = store.list();
    ASSERT_TRUE(creators.ok());
    EXPECT_EQ(creators.value().size(), 4U) << "objects only";
    // The stored id is the number 5. Ids match as text only, so the string "5" does not find it,
    // and the removal below does not either.
    auto bad_id = store.get("5");
    ASSERT_TRUE(bad_id.ok());
    EXPECT_FALSE(bad_id.value().has_value());

    // Platform compared lower-cased but untrimmed as stored: " tiktok" is not "tiktok".
    const auto bob = store.add("tiktok", "bob");
    ASSERT_TRUE(bob.ok());
    // The stored platform keeps its leading space, so this add creates a new record instead of
    // returning "b".
    EXPECT_NE(text_field(bob.value(), "id"), "b");

    ASSERT_TRUE(store.set_monitoring_all(false).ok());
    const auto removed = store.remove_many({"a", "5"});
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed.value(), std::vector<std::string>{"a"});

    // Non-objects stay where they were; objects carry the changes.
    const Json saved = Json::parse(read_file(file));
    // Eight elements at first, plus the added "bob", minus the removed "a", leaves eight.
    // Everything behind "a" moves up one place: the record with only a platform is now at index 3,
    // the inner list at 6 and "bob" at 7.
    ASSERT_EQ(saved.size(), 8U);
    EXPECT_EQ(saved[0], 42);
    EXPECT_EQ(saved[1], "text");
    EXPECT_TRUE(saved[2].is_null());
    // Switching all records adds the missing monitoring field but invents no id or username.
    EXPECT_EQ(saved[3], (Json{{"platform", "tiktok"}, {"monitoring", false}}));
    EXPECT_EQ(saved[4]["monitoring"], false);
    EXPECT_EQ(saved[6], Json::parse("[1, 2]"));
    EXPECT_EQ(saved[7]["username"], "bob");
}

// after_read is the file's text after a mere read, and copies is the number of backups expected
// once a change has followed.
struct BadFileCase {
    const char* name;
    std::string content;
    std::string after_read;  // empty: unchanged
    std::size_t copies;
};

void PrintTo(const BadFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class CreatorBadFiles : public CreatorStoreTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(CreatorBadFiles, ReadAsAnEmptyListWithoutLosingTheContent)
{
    const auto& c = GetParam();
    write_file(file, c.content);
    const auto creators = store.list();
    ASSERT_TRUE(creators.ok()) << creators.error().message;
    EXPECT_TRUE(creators.value().empty());
    // Text that does not parse is replaced by "[]" as early as the read. Valid JSON that is not a
    // list stays untouched until the next change.
    EXPECT_EQ(read_file(file), c.after_read.empty() ? c.content : c.after_read);

    // The next change replaces the file; whatever it held is kept beside it.
    add("ann");
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; the rest of the backup's name is left open.
        if (entry.path().filename().string().rfind("creators.json.corrupt-", 0) == 0) {
            ++copies;
            // The backup must hold the original bytes, even where the read had already reset the
            // file to "[]".
            EXPECT_EQ(read_file(entry.path()), c.content);
        }
    }
    EXPECT_EQ(copies, c.copies);
    const auto after = store.list();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(usernames(after.value()), std::vector<std::string>{"ann"});
}

// The Latin-1 case has sound brackets and quotes but a byte sequence that is not UTF-8, and is
// treated like broken syntax. An empty file holds nothing worth keeping, so it leaves no backup.
INSTANTIATE_TEST_SUITE_P(Files, CreatorBadFiles,
                         ::testing::Values(BadFileCase{"LoneBrace", "{", "[]", 1},
                                           BadFileCase{"TruncatedList", "[{\"id\": \"a\",", "[]", 1},
                                           BadFileCase{"Latin1Byte", "[{\"username\": \"caf\xe9\"}]", "[]", 1},
                                           BadFileCase{"Empty", "", "[]", 0},
                                           BadFileCase{"Object", R"({"id": "a"})", "", 1},
                                           BadFileCase{"Number", "7", "", 1}, BadFileCase{"Null", "null", "", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CreatorStoreTest, ThreadsChangingAtOnceLoseNothing)
{
    constexpr int THREADS = 4;
    constexpr int EACH = 15;
    std::vector<std::thread> threads;
    // One slot per adding thread plus a last one for the thread that switches monitoring, so no
    // two threads write the same element.
    std::vector<int> failures(THREADS + 1, 0);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                // Thread and loop numbers make each username unique, so every add is a real change
                // and none is answered with an existing record.
                failures[t] += store.add("tiktok", "user" + std::to_string(t) + "-" + std::to_string(i)).ok() ? 0 : 1;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < EACH; ++i) {
            failures[THREADS] += store.set_monitoring_all(i % 2 == 0).ok() ? 0 : 1;
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), THREADS + 1);
    const auto creators = store.list();
    ASSERT_TRUE(creators.ok());
    // Four threads with 15 adds each give 60 records. If two changes could start from the same old
    // list, one would overwrite the other and the total would fall short.
    EXPECT_EQ(creators.value().size(), static_cast<std::size_t>(THREADS * EACH));
    // 60 adds and 15 switches give 75 notifications; the counter is atomic because they arrive on
    // five threads.
    EXPECT_EQ(notified, THREADS * EACH + EACH);
}

TEST(CreatorFlag, HandEditedMonitoringValuesReadByJsonTruthiness)
{
    // Numbers count as on unless zero, and 0.5 shows that they are not cut down to integers first.
    // Strings and lists count as on unless empty, so a list holding only 0 is on. A missing field,
    // or a record that is not an object, reads as off.
    const std::pair<Json, bool> cases[] = {
        {Json{{"monitoring", true}}, true},
        {Json{{"monitoring", false}}, false},
        {Json{{"monitoring", 1}}, true},
        {Json{{"monitoring", 0}}, false},
        {Json{{"monitoring", 0.5}}, true},
        {Json{{"monitoring", 0.0}}, false},
        {Json{{"monitoring", "yes"}}, true},
        {Json{{"monitoring", ""}}, false},
        {Json{{"monitoring", nullptr}}, false},
        {Json{{"monitoring", Json::array()}}, false},
        {Json{{"monitoring", Json::array({0})}}, true},
        {Json{{"monitoring", Json::object()}}, false},
        {Json::object(), false},
        {Json::array({true}), false},
    };
    for (const auto& [record, expected] : cases) {
        EXPECT_EQ(is_monitoring(record), expected) << record.dump();
    }
}

}  // namespace
}  // namespace orvella
