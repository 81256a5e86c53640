#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/services/json_store.hpp"

namespace orvella {

// Parts of one live: a live that lost its connection is recorded as several
// recordings, each saying which live it belongs to ("live_id") and which part
// it is ("part", from 1). Records made before parts existed carry neither and
// are lives of one part, known by their own "id".

// The live a recording belongs to: its "live_id", else its own "id".
std::string live_key(const Json& record);
// Its part number: "part" when it is a whole number of at least 1, else 1.
std::int64_t part_number(const Json& record);

// The recordings of one live, in part order (equal numbers by "started_at").
struct LiveGroup {
    std::string key;
    std::vector<Json> parts;
};
// Groups `records` by live, in the order in which each live first appears.
std::vector<LiveGroup> group_by_live(const std::vector<Json>& records);

// Where a recording stands among the parts of its live that are listed:
// "part {place} of {count}". Counted, not read from "part", so that a part
// deleted or never saved leaves no gap.
struct PartPlace {
    std::int64_t place = 1;
    std::int64_t count = 1;
};
// The place of every listed recording that has an "id", by that id.
std::unordered_map<std::string, PartPlace> part_places(const std::vector<Json>& records);

// The latest-ending recording of `creator_id` that ended at `since` (epoch
// seconds) or later: the part a new part of the same live would follow.
std::optional<Json> latest_part_since(const std::vector<Json>& records, const std::string& creator_id,
                                      std::int64_t since);

}  // namespace orvella
