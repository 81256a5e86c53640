#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/services/record_file.hpp"

namespace orvella {

// The finished recordings, in recordings.json, appended in the order they were
// made. Every read parses the file and every change rewrites it; all
// operations may be called from any thread. Records are returned as stored:
// one edited by hand may lack keys or hold other types, so read fields with
// the helpers of json_store.hpp. Non-object entries are kept in the file but
// never listed or matched.
class RecordingStore final : public RecordFile {
public:
    // Over recordings.json in the data folder unless `path` is given.
    explicit RecordingStore(std::optional<std::filesystem::path> path = std::nullopt);

    // Newest first by "started_at"; a record without a number there sorts as
    // 0, and equal values keep their file order.
    [[nodiscard]] Result<std::vector<Json>> list() const;
    // The first record in list() order with this id.
    [[nodiscard]] Result<std::optional<Json>> get(std::string_view id) const;

    // Appends `record`, giving it a new "id" when it has none, and returns it.
    // A record that is not a JSON object is refused with invalid_argument.
    [[nodiscard]] Result<Json> add(Json record);

    // The removed record, or absent when no record has `id`.
    [[nodiscard]] Result<std::optional<Json>> delete_recording(std::string_view id);
    // The removed records, whole, in file order. An empty `ids` does not touch the file.
    [[nodiscard]] Result<std::vector<Json>> delete_many(const std::vector<std::string>& ids);
};

}  // namespace orvella
