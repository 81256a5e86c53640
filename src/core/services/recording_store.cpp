#include "core/services/recording_store.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <unordered_set>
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
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Json> sorted;
    sorted.reserve(records.size());
    for (const auto& [key, index] : order) {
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
        if (record_id != nullptr && *record_id == id && (best == nullptr || started_at(record) > started_at(*best))) {
            best = &record;
        }
    }
    if (best == nullptr) {
        return std::optional<Json>();
    }
    return std::optional<Json>(std::move(*best));
}

namespace {

// The record as the file will hold it, with an "id".
Result<Json> storable(Json record)
{
    if (!record.is_object()) {
        return Error{"A recording record must be a JSON object", std::make_error_code(std::errc::invalid_argument)};
    }
    if (!record.contains("id")) {
        auto id = uuid::make_v4();
        if (!id) {
            return id.error();
        }
        record["id"] = std::move(id).value();
    }
    // Exactly what the file will hold (invalid UTF-8 becomes U+FFFD).
    if (auto stored = parse_json_text(to_json_text(record))) {
        record = std::move(*stored);
    }
    return record;
}

}  // namespace

Result<Json> RecordingStore::add(Json given)
{
    auto made = storable(std::move(given));
    if (!made) {
        return made.error();
    }
    Json record = std::move(made).value();
    auto changed = change([&](Json& list) -> Result<bool> {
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
        return !removed.empty();
    });
    if (!changed) {
        return changed.error();
    }
    return removed;
}

Result<std::vector<Json>> RecordingStore::replace_many(const std::vector<std::string>& ids, Json given)
{
    if (ids.empty()) {
        return Error{"Nothing to replace", std::make_error_code(std::errc::invalid_argument)};
    }
    auto made = storable(std::move(given));
    if (!made) {
        return made.error();
    }
    const Json record = std::move(made).value();
    std::vector<Json> removed;
    auto changed = change([&](Json& list) -> Result<bool> {
        if (!list.is_array()) {
            return Error{"The recording list is not a list", std::make_error_code(std::errc::invalid_argument)};
        }
        // Nothing before the first match is removed, so it keeps its index.
        std::size_t first = list.size();
        std::unordered_set<std::string> found;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string* id = string_field(list[i], "id");
            if (list[i].is_object() && id != nullptr && std::find(ids.begin(), ids.end(), *id) != ids.end()) {
                first = std::min(first, i);
                found.insert(*id);
            }
        }
        for (const auto& id : ids) {
            if (!found.contains(id)) {
                return Error{"Recording " + id + " is no longer in the library",
                             std::make_error_code(std::errc::no_such_file_or_directory)};
            }
        }
        removed = record_list::take_by_ids(list, ids);
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(first), record);
        return true;
    });
    if (!changed) {
        return changed.error();
    }
    return removed;
}

}  // namespace orvella
