/*
 * Tests the JSON files the program keeps its lists in, from text up to whole files. to_json_text()
 * fixes the written form, parse_json_text() refuses a document that is invalid or over the limits,
 * and parse_json_records() gives up only the odd records of a list. JsonStore is then tested on
 * real files: when load() writes the default, when it leaves the file alone, and when the old
 * content is first kept under a ".corrupt-" name. The last test covers the field readers, which
 * return a fallback for values of the wrong type.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/services/json_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempHome;
using test::write_file;

// Looks in the file's own folder, which must exist, for names that start with the file's name and
// ".corrupt-". The order found is up to the file system, so tests use an element only when there
// is exactly one.
std::vector<fs::path> corrupt_copies(const fs::path& file)
{
    std::vector<fs::path> found;
    const std::string prefix = file.filename().string() + ".corrupt-";
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

struct TextCase {
    const char* name;
    Json document;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonText : public ::testing::TestWithParam<TextCase> {};

// Compares text rather than parsed documents, so a change in indentation, key order or escaping
// fails.
TEST_P(JsonText, MatchesTheFileFormByteForByte)
{
    const auto& c = GetParam();
    EXPECT_EQ(to_json_text(c.document), c.text);
}

// Two spaces per level, empty lists and objects on one line, keys in the order they were added.
// Everything outside printable ASCII is escaped in lower-case hex, 0x7f included, while "/" stays
// as it is. Beyond U+FFFF a pair is written: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
// 0x3D give d83d and lower ten 0x200 give de00. Invalid UTF-8 becomes U+FFFD, in keys as well as
// in values.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonText,
    ::testing::Values(
        TextCase{"EmptyList", Json::array(), "[]"}, TextCase{"EmptyObject", Json::object(), "{}"},
        TextCase{"RecordKeepsKeyOrder",
                 Json::array({Json{{"id", "x"}, {"platform", "tiktok"}, {"monitoring", false}, {"n", nullptr}}}),
                 "[\n  {\n    \"id\": \"x\",\n    \"platform\": \"tiktok\",\n    \"monitoring\": false,\n"
                 "    \"n\": null\n  }\n]"},
        TextCase{"NestedEmptyListAndNumbers", Json{{"z", Json::array()}, {"a", 12}, {"b", -3}},
                 "{\n  \"z\": [],\n  \"a\": 12,\n  \"b\": -3\n}"},
        TextCase{"NonAsciiAsLowerCaseEscapes", Json::array({"caf\xc3\xa9 \xe4\xb8\xad \xce\xa9"}),
                 "[\n  \"caf\\u00e9 \\u4e2d \\u03a9\"\n]"},
        TextCase{"BeyondBasicPlaneAsSurrogatePair", Json::array({"\xf0\x9f\x98\x80!"}), "[\n  \"\\ud83d\\ude00!\"\n]"},
        TextCase{"ControlCharacters", Json::array({"a\nb\tc\x01\x7f\"\\/"}),
                 "[\n  \"a\\nb\\tc\\u0001\\u007f\\\"\\\\/\"\n]"},
        TextCase{"InvalidUtf8BecomesReplacementCharacter", Json::array({"bad\xff\xfe end"}),
                 "[\n  \"bad\\ufffd\\ufffd end\"\n]"},
        TextCase{"TruncatedSequenceBecomesReplacementCharacter", Json{{"k\xc3", "v"}}, "{\n  \"k\\ufffd\": \"v\"\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonParse, RefusesInvalidTextAndExcessiveNesting)
{
    // Builds lists within lists: a depth of 2 gives "[[]]".
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json_text(nested(MAX_JSON_DEPTH)).has_value());
    EXPECT_FALSE(parse_json_text(nested(MAX_JSON_DEPTH + 1)).has_value());
    // So deep that a parser calling itself for each level could run out of stack; it has to return
    // a refusal instead.
    EXPECT_FALSE(parse_json_text(nested(200000)).has_value());
    // Members are counted per object; lists of any length stay readable.
    const auto members = [](std::size_t count, const char* inner) {
        // Two members with "0" inside give [{"k0":0,"k1":0}]. The names differ, so none is a
        // duplicate that might not count.
        std::string text = "[{";
        for (std::size_t i = 0; i < count; ++i) {
            text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + inner;
        }
        return text + "}]";
    };
    // Each member holds an object with a member of its own, so the document has twice the limit in
    // all. It passes because no single object goes over.
    EXPECT_TRUE(parse_json_text(members(MAX_JSON_MEMBERS, "{\"a\":1}")).has_value());
    EXPECT_FALSE(parse_json_text(members(MAX_JSON_MEMBERS + 1, "0")).has_value());
    // Five thousand small objects: together they have more members than one object may, but each
    // has only one.
    std::string long_list = "[0";
    for (std::size_t i = 0; i < 5000; ++i) {
        long_list += ",{\"a\":1}";
    }
    EXPECT_TRUE(parse_json_text(long_list + "]").has_value());
    // An unfinished object, a comma too many or missing, text after the end and comments are all
    // refused. So is a raw byte that is not UTF-8, although writing would replace it with U+FFFD.
    for (const char* bad : {"", "{", "[1,]", "[\"a\" \"b\"]", "[\"\xff\"]", "[] x", "// c\n[]"}) {
        EXPECT_FALSE(parse_json_text(bad).has_value()) << bad;
    }
}

// A record of `count` members.
std::string wide_record(std::size_t count)
{
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        // The first member gets no comma: a count of 2 gives {"k0":0,"k1":0}.
        text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    }
    return text + "}";
}

// Used inside another list, which adds one level: deep_value(MAX_JSON_DEPTH) is fine alone but one
// too deep as a record.
std::string deep_value(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

struct RecordsCase {
    const char* name;
    std::string text;
    std::optional<Json> kept;  // none: the whole document is refused
    // How many records were left out; not compared when the whole document is refused.
    std::size_t dropped;
};

void PrintTo(const RecordsCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonRecords : public ::testing::TestWithParam<RecordsCase> {};

// Whether there is a result must be settled first, because neither side may be read when it is
// empty.
TEST_P(JsonRecords, AnOddRecordCostsOnlyItself)
{
    const auto& c = GetParam();
    const auto parsed = parse_json_records(c.text);
    ASSERT_EQ(parsed.has_value(), c.kept.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->document, *c.kept);
        EXPECT_EQ(parsed->dropped, c.dropped);
    }
}

// Shared by the cases below and by the store test with an odd record, whose text spells out the
// same two records.
const Json ANN = Json{{"id", "a"}, {"username", "ann"}};
const Json BOB = Json{{"id", "b"}, {"username", "bob"}};

// A record goes as a whole, even when only an object deep inside it is too wide, and its
// neighbours keep their order. Plain values such as 1 and "x" are records too and stay. A
// top-level object has no records to give up, so one that is too wide, or holds one that is,
// refuses the document. Broken JSON refuses it as well, even where the break comes after or inside
// a record that would have been dropped.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonRecords,
    ::testing::Values(
        RecordsCase{"WithinTheLimits", "[" + ANN.dump() + ",1," + wide_record(MAX_JSON_MEMBERS) + "]",
                    parse_json_text("[" + ANN.dump() + ",1," + wide_record(MAX_JSON_MEMBERS) + "]"), 0},
        RecordsCase{"TooManyMembers",
                    "[" + ANN.dump() + "," + wide_record(MAX_JSON_MEMBERS + 1) + ",\"x\"," + BOB.dump() + "]",
                    Json::array({ANN, "x", BOB}), 1},
        RecordsCase{"TooManyMembersDeepInside",
                    "[" + ANN.dump() + ",{\"id\":\"c\",\"extra\":[" + wide_record(90000) + "]}," + BOB.dump() + "]",
                    Json::array({ANN, BOB}), 1},
        RecordsCase{"NestedTooDeep", "[" + deep_value(MAX_JSON_DEPTH) + "," + ANN.dump() + "]", Json::array({ANN}), 1},
        RecordsCase{"NestedFarTooDeep", "[" + ANN.dump() + ",[" + deep_value(200000) + "]]", Json::array({ANN}), 1},
        RecordsCase{"EveryRecordOdd", "[" + wide_record(2000) + "," + wide_record(2000) + "]", Json::array(), 2},
        RecordsCase{"TopLevelObjectTooWide", wide_record(MAX_JSON_MEMBERS + 1), std::nullopt, 0},
        RecordsCase{"TopLevelObjectHoldingAWideOne", "{\"a\":" + wide_record(MAX_JSON_MEMBERS + 1) + "}", std::nullopt,
                    0},
        RecordsCase{"NotJsonAfterAnOddRecord", "[" + wide_record(MAX_JSON_MEMBERS + 1) + ",{", std::nullopt, 0},
        RecordsCase{"NotJsonInsideAnOddRecord", "[" + wide_record(MAX_JSON_MEMBERS + 1) + "{]", std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonParse, RoundTripsTheFileForm)
{
    const Json doc = Json::array({Json{{"b", 1}, {"a", "\xc3\xa9\xf0\x9f\x98\x80"}}, 2, Json::array()});
    const auto back = parse_json_text(to_json_text(doc));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, doc);
    // Checks that "b" still comes before "a": reading must not sort the keys.
    EXPECT_EQ(back->at(0).begin().key(), "b");
}

class JsonStoreFiles : public ::testing::Test {
protected:
    // The members depend on each other in this order: file is built from home, and store from
    // file. The temporary home is destroyed last.
    TempHome home;
    // The "data" folder is not there at the start, so the first write has to make it.
    fs::path file = home.path() / "data" / "list.json";
    JsonStore store{file, Json::array()};
};

TEST_F(JsonStoreFiles, MissingFileIsCreatedWithTheDefault)
{
    const auto doc = store.load();
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    EXPECT_EQ(doc.value(), Json::array());
    // A read of a missing file also writes the default, so afterwards the file exists.
    EXPECT_EQ(read_file(file), "[]");
}

TEST_F(JsonStoreFiles, ValidListIsReturnedAsStored)
{
    write_file(file, R"([{"b": 2, "a": 1}, 3])");
    const auto doc = store.load();
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(to_json_text(doc.value()), "[\n  {\n    \"b\": 2,\n    \"a\": 1\n  },\n  3\n]");
    // Still in its compact form, unlike the text compared above: loading a valid file does not
    // rewrite it.
    EXPECT_EQ(read_file(file), R"([{"b": 2, "a": 1}, 3])");
}

TEST_F(JsonStoreFiles, InvalidJsonIsKeptAsideAndReplacedByTheDefault)
{
    const test::LogCapture logs;
    // Cut off in the middle of the second record, as by a write that did not finish. The first
    // record is whole but is not rescued; the store falls back to the default and the copy keeps
    // the text.
    const std::string damaged = "[{\"id\": \"a\", \"username\": \"ann\"},\n {\"id\": \"b\", \"user";
    write_file(file, damaged);

    const auto doc = store.load();
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.value(), Json::array());
    EXPECT_EQ(read_file(file), "[]");

    const auto copies = corrupt_copies(file);
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(read_file(copies[0]), damaged);
    // "<name>.corrupt-YYYYMMDD-HHMMSS"
    const std::string suffix = copies[0].filename().string().substr(file.filename().string().size());
    // Only the length can be compared, as the time differs from run to run: 9 characters for
    // ".corrupt-" and 15 for the time stamp.
    EXPECT_EQ(suffix.size(), std::string(".corrupt-20261215-101500").size()) << suffix;
    const auto warnings = logs.messages("WARNING");
    ASSERT_EQ(warnings.size(), 1U);
    // The warning must name the copy, which is how a user finds the old content again.
    EXPECT_NE(warnings[0].find(copies[0].string()), std::string::npos) << warnings[0];

    // A second damage in the same second does not overwrite the first copy.
    write_file(file, "{");
    ASSERT_TRUE(store.load().ok());
    EXPECT_EQ(corrupt_copies(file).size(), 2U);
}

TEST_F(JsonStoreFiles, AnOddRecordIsKeptAsideWithTheFileAndTheOthersStay)
{
    const test::LogCapture logs;
    // The record in the middle has one member too many, while the ones on either side are
    // ordinary.
    const std::string odd = R"([{"id": "a", "username": "ann"},)" + wide_record(MAX_JSON_MEMBERS + 1) +
                            R"(, {"id": "b", "username": "bob"}])";
    write_file(file, odd);

    const auto doc = store.load();
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    EXPECT_EQ(doc.value(), Json::array({ANN, BOB}));
    // The file is rewritten without the odd record, in the store's own form. Since the file no
    // longer holds what was there, the copy has to have all of it.
    EXPECT_EQ(read_file(file), to_json_text(Json::array({ANN, BOB})));
    const auto copies = corrupt_copies(file);
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(read_file(copies[0]), odd) << "kept byte for byte";
    const auto warnings = logs.messages("WARNING");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find(copies[0].string()), std::string::npos) << warnings[0];

    // Read again: nothing more is left out or kept aside.
    ASSERT_TRUE(store.load().ok());
    // The rewritten file is within the limits, so a second load finds nothing to drop. Otherwise
    // every start would add another copy.
    EXPECT_EQ(corrupt_copies(file).size(), 1U);
}

// White space alone holds nothing worth keeping, so the default is written without a copy or a
// warning to follow up.
TEST_F(JsonStoreFiles, BlankFileIsReplacedWithoutACopy)
{
    write_file(file, " \n");
    const auto doc = store.load();
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.value(), Json::array());
    EXPECT_EQ(read_file(file), "[]");
    EXPECT_TRUE(corrupt_copies(file).empty());
}

// Valid JSON, but an object where the default is a list. The load gives the default and leaves the
// file alone; the copy is made only when a save is about to replace the content.
TEST_F(JsonStoreFiles, WrongTopLevelReadsAsDefaultAndIsKeptWhenReplaced)
{
    const std::string foreign = R"({"creators": ["ann"]})";
    write_file(file, foreign);
    const auto doc = store.load();
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.value(), Json::array());
    EXPECT_EQ(read_file(file), foreign) << "a read alone must not rewrite the file";

    ASSERT_TRUE(store.save(Json::array({1})).ok());
    EXPECT_EQ(read_file(file), "[\n  1\n]");
    const auto copies = corrupt_copies(file);
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(read_file(copies[0]), foreign);

    // Once the file holds a list again, saves replace it without copies.
    ASSERT_TRUE(store.load().ok());
    ASSERT_TRUE(store.save(Json::array()).ok());
    EXPECT_EQ(corrupt_copies(file).size(), 1U);
}

TEST_F(JsonStoreFiles, UnreadableFileFailsWithTheOsErrorAndIsLeftAlone)
{
    // A folder where the file should be: opening works, reading gives EISDIR,
    // even for root.
    fs::create_directories(file);
    write_file(file / "inside", "keep");
    const auto doc = store.load();
    ASSERT_FALSE(doc.ok());
    // The system's own error code must come through, so that callers can tell a file that cannot
    // be read from one that is damaged.
    EXPECT_EQ(doc.error().code, std::errc::is_a_directory);
    EXPECT_NE(doc.error().message.find(file.string()), std::string::npos);
    // The folder must not be renamed or replaced by the default: a failed read says nothing about
    // what is there.
    EXPECT_EQ(read_file(file / "inside"), "keep");
    EXPECT_TRUE(corrupt_copies(file).empty());
}

TEST_F(JsonStoreFiles, SaveCreatesTheFolderAndReplacesStaleTemporaryFile)
{
    // A temporary file left in the way must neither stop the save nor end up in the result.
    write_file(file.string() + ".tmp", "left over from a crash");
    ASSERT_TRUE(store.save(Json::array({"x"})).ok());
    EXPECT_EQ(read_file(file), "[\n  \"x\"\n]");
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

// The caller holds the lock across a load and a save, as a change based on what was read needs.
// Both must succeed on the thread that already has it, without waiting for itself.
TEST_F(JsonStoreFiles, LockIsReentrant)
{
    const auto outer = store.lock();
    ASSERT_TRUE(store.load().ok());
    ASSERT_TRUE(store.save(Json::array()).ok());
}

TEST(JsonFields, NeverThrowWhateverTheRecordHolds)
{
    // One member of each JSON type, plus numbers at the edges: the largest unsigned 64-bit value,
    // a fraction, and 1e300, which no integer type can hold.
    const Json record = Json::parse(R"({"s": "text", "i": -5, "u": 18446744073709551615, "f": 30.9,
                                        "big": 1e300, "b": true, "n": null, "o": {}})");
    EXPECT_EQ(text_field(record, "s"), "text");
    EXPECT_EQ(text_field(record, "i", "dflt"), "dflt");
    EXPECT_EQ(text_field(Json::array(), "s", "dflt"), "dflt");
    // Returns a pointer, null when there is no such text, so a missing member can be told from an
    // empty one.
    EXPECT_EQ(string_field(record, "missing"), nullptr);
    EXPECT_EQ(integer_field(record, "i"), -5);
    // An unsigned value too large for the signed result is cut to the largest one,
    // 9223372036854775807.
    EXPECT_EQ(integer_field(record, "u"), std::numeric_limits<std::int64_t>::max());
    // The fraction is cut off, not rounded: 30.9 gives 30. A float out of range, as in the next
    // check, gives the fallback instead.
    EXPECT_EQ(integer_field(record, "f"), 30);
    EXPECT_EQ(integer_field(record, "big", 7), 7);
    EXPECT_EQ(integer_field(record, "s", 7), 7);
    EXPECT_EQ(integer_field(record, "n", 7), 7);
    EXPECT_EQ(integer_field(Json("x"), "i", 7), 7);
    EXPECT_TRUE(bool_field(record, "b"));
    // A number is not read as a truth value: -5 gives the default, false, and the object below
    // gives the fallback passed in.
    EXPECT_FALSE(bool_field(record, "i"));
    EXPECT_TRUE(bool_field(record, "o", true));
}

}  // namespace
}  // namespace orvella
