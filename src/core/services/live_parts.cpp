/*
 * Sorts JSON recording records into lives and finds where each stands among its parts. Grouping
 * rests on the key and part number read from each record, and the places are counted from the
 * sorted groups, so a change to either shifts the places too. The search for the latest part uses
 * only creator and end time. Results hold copies of the records.
 */
#include "core/services/live_parts.hpp"

#include <algorithm>

namespace orvella {

std::string live_key(const Json& record)
{
    if (const std::string* live = string_field(record, "live_id"); live != nullptr && !live->empty()) {
        return *live;
    }
    return text_field(record, "id");
}

std::int64_t part_number(const Json& record)
{
    // A stored 0 or -3 becomes part 1.
    return std::max<std::int64_t>(1, integer_field(record, "part", 1));
}

std::vector<LiveGroup> group_by_live(const std::vector<Json>& records)
{
    std::vector<LiveGroup> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (const Json& record : records) {
        const std::string key = live_key(record);
        // Records without any id stay apart: nothing says they belong together.
        const auto [at, added] = index.try_emplace(key, groups.size());
        if (added || key.empty()) {
            groups.push_back(LiveGroup{key, {}});
            // For a second record with an empty key the entry already exists, so it is pointed at
            // the new group; otherwise the record would join the earlier one.
            at->second = groups.size() - 1;
        }
        groups[at->second].parts.push_back(record);
    }
    for (auto& group : groups) {
        // Stable, so parts equal in number and start keep their order in `records`.
        std::stable_sort(group.parts.begin(), group.parts.end(), [](const Json& a, const Json& b) {
            const auto pa = part_number(a);
            const auto pb = part_number(b);
            return pa != pb ? pa < pb : integer_field(a, "started_at", 0) < integer_field(b, "started_at", 0);
        });
    }
    return groups;
}

std::unordered_map<std::string, PartPlace> part_places(const std::vector<Json>& records)
{
    std::unordered_map<std::string, PartPlace> places;
    for (const LiveGroup& group : group_by_live(records)) {
        const auto count = static_cast<std::int64_t>(group.parts.size());
        for (std::int64_t i = 0; i < count; ++i) {
            if (std::string id = text_field(group.parts[static_cast<std::size_t>(i)], "id"); !id.empty()) {
                // Remaining parts 1 and 3 get places 1 and 2 of 2. A repeated id keeps its last
                // place.
                places.insert_or_assign(std::move(id), PartPlace{i + 1, count});
            }
        }
    }
    return places;
}

std::optional<Json> latest_part_since(const std::vector<Json>& records, const std::string& creator_id,
                                      std::int64_t since)
{
    const Json* best = nullptr;
    for (const Json& record : records) {
        if (creator_id.empty() || text_field(record, "creator_id") != creator_id) {
            continue;
        }
        const std::int64_t ended = integer_field(record, "ended_at", 0);
        // On equal end times the first listed stays.
        if (ended >= since && (best == nullptr || ended > integer_field(*best, "ended_at", 0))) {
            best = &record;
        }
    }
    return best == nullptr ? std::nullopt : std::optional<Json>(*best);
}

}  // namespace orvella
