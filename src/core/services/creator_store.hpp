#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/services/record_file.hpp"

namespace orvella {

// Whether a creator record's monitoring flag reads as on. A hand-edited file
// may hold any value there; it is read by JSON truthiness, the same way by
// the monitor and by the screens.
bool is_monitoring(const Json& creator);

// The creators the user follows, in creators.json, in the order they were
// added. Records: {"id", "platform", "username", "monitoring"}. Every read
// parses the file and every change rewrites it; all operations may be called
// from any thread. Non-object entries of a hand-edited file are kept in place
// but never listed or matched (see record_list.hpp). A record whose id
// repeats an earlier record's (a hand-edited file) is listed and matched
// under an id of its own (record_list::give_repeated_ids_their_own), which
// the next change saves with one warning in the log.
class CreatorStore final : public RecordFile {
public:
    // Over creators.json in the data folder unless `path` is given.
    explicit CreatorStore(std::optional<std::filesystem::path> path = std::nullopt);

    [[nodiscard]] Result<std::vector<Json>> list() const;
    [[nodiscard]] Result<std::optional<Json>> get(std::string_view id) const;

    // Platform lower-cased and trimmed, username trimmed with its case kept.
    // When the list already holds that username (ignoring case) for that
    // platform, the stored record is returned and nothing is written. An
    // empty platform or username is refused with invalid_argument.
    [[nodiscard]] Result<Json> add(std::string_view platform, std::string_view username);

    // add, telling from the same locked read whether the record is new; a
    // new record starts with `monitoring`, one already listed is left as it is.
    struct Added {
        Json record;
        bool is_new = false;
    };
    [[nodiscard]] Result<Added> add_creator(std::string_view platform, std::string_view username, bool monitoring);

    [[nodiscard]] Result<bool> remove(std::string_view id);
    // The ids removed, in file order. An empty `ids` does not touch the file.
    [[nodiscard]] Result<std::vector<std::string>> remove_many(const std::vector<std::string>& ids);

    // False when no record has `id`; otherwise saves, even without a change.
    [[nodiscard]] Result<bool> set_monitoring(std::string_view id, bool monitoring);
    // Always saves and notifies, even for an empty list.
    [[nodiscard]] Status set_monitoring_all(bool monitoring);

private:
    // RecordFile::change with repeated ids repaired first, as list() shows them.
    [[nodiscard]] Result<bool> change_creators(const Edit& edit);
};

}  // namespace orvella
