/*
 * Turns stored creator records and a map of published statuses into the ordered list to show. Each
 * record is matched to its status by id, dropped if it fails the filter, and paired with a name
 * key and rank worked out once, before the sort. Records are moved from the input to the result,
 * and no state is kept between calls.
 */
#include "gui/screens/creators_list.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include <QList>
#include <QString>

#include "core/monitor/monitor.hpp"

namespace orvella::gui {
namespace {

// Lower-cased by Unicode rules and held as code points, so that comparing
// two keys is plain code-point order with no locale in between.
std::u32string name_key(const Json& record)
{
    const std::string username = text_field(record, "username");
    // toUcs4 joins surrogate pairs. In UTF-16 units U+1F600 begins with 0xD83D and would sort
    // before U+FF41; as code points it sorts after it.
    const QList<uint> points =
        QString::fromUtf8(username.data(), static_cast<qsizetype>(username.size())).toLower().toUcs4();
    return {points.begin(), points.end()};
}

bool passes(std::string_view filter, std::string_view status)
{
    if (filter == "Live") {
        // A prefix test, so whatever text follows "Live" still matches.
        return status.starts_with("Live");
    }
    if (filter == "Monitoring") {
        // A creator refused for space is still monitored.
        return status == STATUS_MONITORING || status == STATUS_NO_ROOM;
    }
    if (filter == "Idle") {
        return status == filter;
    }
    return true;  // "All", and any value the menu does not offer
}

}  // namespace

int status_rank(std::string_view status)
{
    if (status == STATUS_RECORDING || status == STATUS_STOPPING) {
        return 0;
    }
    if (status == STATUS_MONITORING || status == STATUS_NO_ROOM) {
        return 1;
    }
    if (status == STATUS_IDLE) {
        return 2;
    }
    return 99;
}

std::string_view status_color_key(std::string_view status)
{
    if (status.starts_with("Live") || status.starts_with("Stopping")) {
        return "live";
    }
    if (status == STATUS_MONITORING) {
        return "success";
    }
    if (status == STATUS_NO_ROOM) {
        return "warning";
    }
    return "muted";
}

std::vector<CreatorEntry> filter_and_sort_creators(std::vector<Json> creators, const StatusMap& statuses,
                                                   std::string_view sort_choice, std::string_view status_filter)
{
    struct Keyed {
        CreatorEntry entry;
        std::u32string name;
        int rank;
    };
    std::vector<Keyed> kept;
    kept.reserve(creators.size());
    for (Json& record : creators) {
        std::string id = text_field(record, "id");
        const auto found = statuses.find(id);
        // A creator missing from the map counts as idle, so the "Idle" filter keeps it.
        std::string status = found == statuses.end() ? std::string(STATUS_IDLE) : found->second;
        if (!passes(status_filter, status)) {
            continue;
        }
        // Name and rank are taken before the next statement moves the record and the status away.
        std::u32string name = name_key(record);
        const int rank = status_rank(status);
        kept.push_back({CreatorEntry{std::move(record), std::move(id), std::move(status)}, std::move(name), rank});
    }

    if (sort_choice == CREATOR_SORT_OPTIONS[1]) {
        // Sorting with > rather than reversing an ascending list keeps equal names in stored
        // order.
        std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) { return a.name > b.name; });
    } else if (sort_choice == CREATOR_SORT_OPTIONS[2]) {
        std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
            // Rank decides first and the name only breaks ties: a monitored "zoe" (1) comes before
            // an idle "anna" (2).
            return std::tie(a.rank, a.name) < std::tie(b.rank, b.name);
        });
    } else {
        // Also the fallback for a sort choice that matches no option.
        std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) { return a.name < b.name; });
    }

    std::vector<CreatorEntry> result;
    result.reserve(kept.size());
    for (Keyed& item : kept) {
        result.push_back(std::move(item.entry));
    }
    return result;
}

}  // namespace orvella::gui
