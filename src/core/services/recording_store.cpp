/*
 * Keeps recordings as JSON records on top of RecordFile: reads parse the file and pick or order
 * the records in memory, while additions and deletions pass an edit to change. That edit's answer
 * decides whether the file is rewritten and the listeners are called.
 */
#include "core/services/recording_store.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "core/base/config.hpp"
#include "core/platform/uuid.hpp"
#include "core/services/record_list.hpp"

namespace orvella {
namespace {

std::int64_t started_at(const Json& record)
{
    return integer_field(record, "started_at", 0);
}

}  // namespace

RecordingStore::RecordingStore(std::optional<std::filesystem::path> path)
    : RecordFile(std::move(path), config::RECORDINGS_FILE)
{
}

Result<std::vector<Json>> RecordingStore::list() const
{
    auto document = load();
    if (!document) {
        return document.error();
    }
    std::vector<Json> records = record_list::objects_of(std::move(document).value());
    // Sort keys once; stable so equal times keep their file order.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        order.emplace_back(started_at(records[i]), i);
    }
    // Compares the start times alone, descending. Starts 5, 9, 5 give the indices 1, 0, 2, so the
    // two equal ones stay in file order.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Json> sorted;
    sorted.reserve(records.size());
    for (const auto& [key, index] : order) {
        // Each index occurs once in `order`, so no record is moved from twice.
        sorted.push_back(std::move(records[index]));
    }
    return sorted;
}

Result<std::optional<Json>> RecordingStore::get(std::string_view id) const
{
    auto document = load();
    if (!document) {
        return document.error();
    }
    // Among records sharing the id, list() order puts the latest start first.
    Json* best = nullptr;
    for (auto& record : document.value()) {
        const std::string* record_id = string_field(record, "id");
        // The strict comparison keeps the earlier of two records with equal starts, as the stable
        // sort in list() does.
        if (record_id != nullptr && *record_id == id && (best == nullptr || started_at(record) > started_at(*best))) {
            best = &record;
        }
    }
    if (best == nullptr) {
        return std::optional<Json>();
    }
    return std::optional<Json>(std::move(*best));
}

Result<Json> RecordingStore::add(Json record)
{
    if (!record.is_object()) {
        return Error{"A recording record must be a JSON object", std::make_error_code(std::errc::invalid_argument)};
    }
    // Only the presence of the key is checked; an id that came with the record is kept, whatever
    // its type and even if another record has it.
    if (!record.contains("id")) {
        auto id = uuid::make_v4();
        if (!id) {
            return id.error();
        }
        record["id"] = std::move(id).value();
    }
    // Return exactly what the file will hold (invalid UTF-8 becomes U+FFFD).
    if (auto stored = parse_json_text(to_json_text(record))) {
        // When the text does not parse back, the record goes on as it was passed in.
        record = std::move(*stored);
    }
    auto changed = change([&](Json& list) -> Result<bool> {
        // Copied, not moved, since the record is still returned after the change.
        list.push_back(record);
        return true;
    });
    if (!changed) {
        return changed.error();
    }
    return record;
}

Result<std::optional<Json>> RecordingStore::delete_recording(std::string_view id)
{
    // Every record sharing the id is removed, and the first of them in file order is the one
    // returned.
    auto removed = delete_many({std::string(id)});
    if (!removed) {
        return removed.error();
    }
    if (removed.value().empty()) {
        return std::optional<Json>();
    }
    return std::optional<Json>(std::move(removed.value().front()));
}

Result<std::vector<Json>> RecordingStore::delete_many(const std::vector<std::string>& ids)
{
    std::vector<Json> removed;
    if (ids.empty()) {
        return removed;
    }
    auto changed = change([&](Json& list) -> Result<bool> {
        removed = record_list::take_by_ids(list, ids);
        // False when no id matched, which leaves the file unwritten and the listeners uncalled.
        return !removed.empty();
    });
    // `removed` is already filled when the save fails; returning the error keeps records that are
    // still in the file from being reported as deleted.
    if (!changed) {
        return changed.error();
    }
    return removed;
}

}  // namespace orvella
