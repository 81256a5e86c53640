/*
 * Prepares recordings for display: the names of the creator menu, the filtered and sorted list,
 * and the texts of a row. Records are read through field helpers, so an absent value is skipped or
 * given a default. The functions keep no state and touch no widget.
 */
#include "gui/screens/recordings_list.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>
#include <utility>

#include <QList>

#include "core/services/live_parts.hpp"
#include "core/services/recording_text.hpp"

namespace orvella::gui {
namespace {

std::u32string lower_key(const std::string& name)
{
    // Code points are compared, not UTF-16 units, whose surrogates would put an emoji before
    // characters from U+E000 on.
    const QList<uint> points = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toUcs4();
    return {points.begin(), points.end()};
}

std::string_view sort_field(std::string_view label)
{
    for (const auto& option : SORT_OPTIONS) {
        if (option.label == label) {
            return option.field;
        }
    }
    return SORT_OPTIONS[0].field;
}

}  // namespace

std::vector<std::string> creator_filter_names(const std::vector<Json>& recordings)
{
    std::set<std::string> distinct;
    for (const Json& record : recordings) {
        if (const std::string* name = string_field(record, "username"); name != nullptr && !name->empty()) {
            distinct.insert(*name);
        }
    }
    std::vector<std::pair<std::u32string, std::string>> keyed;
    keyed.reserve(distinct.size());
    for (const auto& name : distinct) {
        keyed.emplace_back(lower_key(name), name);
    }
    // "Ann" and "ann" have equal keys; the stable sort leaves them in the set's byte order, "Ann"
    // first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (auto& [key, name] : keyed) {
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<Json> filter_and_sort_recordings(std::vector<Json> recordings, std::optional<std::string_view> creator,
                                             std::string_view sort_label)
{
    const std::string_view field = sort_field(sort_label);
    std::vector<std::pair<double, Json>> kept;
    kept.reserve(recordings.size());
    for (Json& record : recordings) {
        if (creator && text_field(record, "username") != *creator) {
            continue;
        }
        // The key is read before the record is moved from, on the same pass.
        const double key = number_field(record, field).value_or(0.0);
        kept.emplace_back(key, std::move(record));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Json> sorted;
    sorted.reserve(kept.size());
    for (auto& item : kept) {
        sorted.push_back(std::move(item.second));
    }
    // The parts of one live stay together, in part order, where the first
    // of them falls in the sort.
    std::vector<Json> result;
    result.reserve(sorted.size());
    // By file size, live X with parts of 5 and 1 and a recording Y of 3 sort as X1, Y, X2.
    // Grouping makes that X1, X2, Y.
    for (auto& group : group_by_live(sorted)) {
        for (auto& part : group.parts) {
            result.push_back(std::move(part));
        }
    }
    return result;
}

QString recording_title(const Json& record)
{
    return QString::fromStdString(recording_title_text(record));
}

QString recording_meta_line(const Json& record, PartPlace place)
{
    return QString::fromStdString(recording_meta_text(record, place));
}

}  // namespace orvella::gui
