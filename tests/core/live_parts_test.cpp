/*
 * Checks how flat JSON records are read as lives made of numbered parts, and how a journal file
 * keeps one entry per capture path. The grouping tests build their records in memory, pass the
 * whole list to one function and compare the result by id. The journal test works in a temporary
 * home, takes entries through note, find and forget, and at the end reads the JSON file itself.
 */
#include <gtest/gtest.h>

#include "core/services/capture_journal.hpp"
#include "core/services/live_parts.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

std::vector<std::string> ids_of(const std::vector<Json>& records)
{
    std::vector<std::string> ids;
    for (const auto& record : records) {
        ids.push_back(text_field(record, "id"));
    }
    return ids;
}

TEST(LiveParts, RecordsWithoutPartsAreLivesOfTheirOwn)
{
    struct Case {
        Json record;
        std::string key;
        std::int64_t part;
    };
    // A live_id that is missing, empty or not a string falls back to the record's id, and a part
    // that is missing, not a number or below 1 counts as 1. So live_id 7 with part "2" gives "r1"
    // and 1.
    const Case cases[] = {
        {Json{{"id", "r1"}}, "r1", 1},
        {Json{{"id", "r1"}, {"live_id", "L"}, {"part", 3}}, "L", 3},
        {Json{{"id", "r1"}, {"live_id", ""}, {"part", 0}}, "r1", 1},
        {Json{{"id", "r1"}, {"live_id", 7}, {"part", "2"}}, "r1", 1},
        {Json{{"id", "r1"}, {"part", -4}}, "r1", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(live_key(c.record), c.key) << c.record.dump();
        EXPECT_EQ(part_number(c.record), c.part) << c.record.dump();
    }
}

TEST(LiveParts, GroupsKeepTheOrderOfFirstAppearanceAndPartsTheirNumbers)
{
    const std::vector<Json> records{
        Json{{"id", "b2"}, {"live_id", "B"}, {"part", 2}, {"started_at", 50}},
        Json{{"id", "old"}},
        Json{{"id", "b1"}, {"live_id", "B"}, {"part", 1}, {"started_at", 40}},
        Json{{"title", "no id"}},
        Json{{"title", "no id either"}},
        Json{{"id", "b3"}, {"live_id", "B"}, {"part", 3}, {"started_at", 60}},
    };

    // B comes first because b2 heads the list, though b1 is its first part. Six records give four
    // groups: B's three parts, "old", and one for each record without an id.
    const auto groups = group_by_live(records);

    ASSERT_EQ(groups.size(), 4U);
    EXPECT_EQ(groups[0].key, "B");
    EXPECT_EQ(ids_of(groups[0].parts), (std::vector<std::string>{"b1", "b2", "b3"}));
    EXPECT_EQ(ids_of(groups[1].parts), std::vector<std::string>{"old"});
    EXPECT_EQ(groups[2].parts.size(), 1U) << "records without an id are never put together";
    EXPECT_EQ(groups[3].parts.size(), 1U);
}

TEST(LiveParts, APartIsPlacedAmongThePartsListedWhateverItsNumber)
{
    // Part 2 of live B was never saved (or was deleted): no gap is shown.
    const std::vector<Json> records{
        Json{{"id", "b3"}, {"live_id", "B"}, {"part", 3}},
        Json{{"id", "old"}},
        Json{{"id", "b1"}, {"live_id", "B"}, {"part", 1}},
        Json{{"title", "no id"}, {"live_id", "B"}, {"part", 5}},
    };

    // The record without an id raises B's count to 3, but its number 5 sorts it after b3, so b1
    // and b3 keep places 1 and 2.
    const auto places = part_places(records);

    ASSERT_EQ(places.size(), 3U) << "a record without an id has no place to look up";
    EXPECT_EQ(places.at("b1").place, 1);
    EXPECT_EQ(places.at("b3").place, 2);
    EXPECT_EQ(places.at("b3").count, 3) << "the record without an id still counts as a part of B";
    EXPECT_EQ(places.at("old").place, 1);
    EXPECT_EQ(places.at("old").count, 1);
}

TEST(LiveParts, TheLatestPartOfTheCreatorSinceATimeIsFound)
{
    const std::vector<Json> records{
        Json{{"id", "a-old"}, {"creator_id", "a"}, {"ended_at", 100}},
        Json{{"id", "a-new"}, {"creator_id", "a"}, {"ended_at", 200}},
        Json{{"id", "b"}, {"creator_id", "b"}, {"ended_at", 300}},
    };
    // From 150 on just a-new (ended at 200) is left for creator a; from 0 both qualify and the
    // later end wins. Record b ended later still, but belongs to another creator.
    EXPECT_EQ(text_field(latest_part_since(records, "a", 150).value(), "id"), "a-new");
    EXPECT_EQ(text_field(latest_part_since(records, "a", 0).value(), "id"), "a-new");
    EXPECT_FALSE(latest_part_since(records, "a", 201));
    EXPECT_FALSE(latest_part_since(records, "", 0)) << "a record without a creator continues nothing";
}

TEST(CaptureJournal, KeepsOneEntryPerCaptureUntilItIsForgotten)
{
    test::TempHome home;
    CaptureJournal journal(home.data_dir() / "captures.json");
    const std::filesystem::path capture = home.path() / "a.part.ts";

    ASSERT_TRUE(journal.note(Json{{"capture", capture.string()}, {"title", "first"}}).ok());
    ASSERT_TRUE(journal.note(Json{{"capture", capture.string()}, {"title", "second"}}).ok());
    ASSERT_TRUE(journal.note(Json{{"capture", "/elsewhere/b.part.ts"}}).ok());
    EXPECT_FALSE(journal.note(Json{{"title", "no capture"}}).ok());

    const auto found = journal.find(capture);
    // The result must be ok before its optional is looked at, and the assertion stops the test
    // before an empty one is dereferenced.
    ASSERT_TRUE(found.ok() && found.value());
    EXPECT_EQ(text_field(*found.value(), "title"), "second");

    ASSERT_TRUE(journal.forget(capture).ok());
    EXPECT_FALSE(journal.find(capture).value());
    EXPECT_TRUE(journal.find("/elsewhere/b.part.ts").value());
    // Reading the file shows that forget reached the disk: the second note replaced the first, so
    // one entry is left.
    EXPECT_EQ(Json::parse(test::read_file(home.data_dir() / "captures.json")).size(), 1U);
}

}  // namespace
}  // namespace orvella
