/*
 * Reads and edits a JSON list of creator records. Reads go through load() and with_own_ids, which
 * works on the loaded copy and saves nothing; edits go through change_creators, which makes the
 * same id repair on the list before the edit sees it. An edit's true or false tells whether to
 * save, but a repair can turn false into true. The methods therefore carry their own answers out
 * of the callback in local variables.
 */
#include "core/services/creator_store.hpp"

#include <cstdint>
#include <system_error>
#include <utility>

#include "core/base/config.hpp"
#include "core/base/text.hpp"
#include "core/platform/uuid.hpp"
#include "core/services/logging.hpp"
#include "core/services/record_list.hpp"

namespace orvella {
namespace {

Error invalid_argument(const std::string& what)
{
    return Error{what, std::make_error_code(std::errc::invalid_argument)};
}

// The list with a record that repeats an earlier one's id under an id of its
// own, as every reader and change sees it.
Result<Json> with_own_ids(Result<Json> document)
{
    if (!document) {
        return document;
    }
    if (auto given = record_list::give_repeated_ids_their_own(document.value()); !given) {
        return given.error();
    }
    return document;
}

}  // namespace

CreatorStore::CreatorStore(std::optional<std::filesystem::path> path)
    : RecordFile(std::move(path), config::CREATORS_FILE)
{
}

// Repairs repeated ids, then runs `edit` on the result. The edit's own answer stands when it
// failed or no id was repaired. Otherwise the answer is true: with 2 ids repaired and an edit that
// returns false, the list is still saved and the result says changed.
Result<bool> CreatorStore::change_creators(const Edit& edit)
{
    return change([&](Json& list) -> Result<bool> {
        auto given = record_list::give_repeated_ids_their_own(list);
        if (!given) {
            return given.error();
        }
        auto changed = edit(list);
        if (!changed || given.value() == 0) {
            return changed;
        }
        // Saved even when the edit changed nothing, so it is said once.
        logging::get_logger("creators")
            ->warn("{} held {} creator(s) under an id already used by another; each now has an id of its own",
                   path().string(), given.value());
        return true;
    });
}

Result<std::vector<Json>> CreatorStore::list() const
{
    auto document = with_own_ids(load());
    if (!document) {
        return document.error();
    }
    return record_list::objects_of(std::move(document).value());
}

Result<std::optional<Json>> CreatorStore::get(std::string_view id) const
{
    auto document = with_own_ids(load());
    if (!document) {
        return document.error();
    }
    // The document is a local copy, so the record can be moved out of it.
    if (Json* record = record_list::find_by_id(document.value(), id)) {
        return std::optional<Json>(std::move(*record));
    }
    return std::optional<Json>();
}

Result<Json> CreatorStore::add(std::string_view platform, std::string_view username)
{
    auto added = add_creator(platform, username, false);
    if (!added) {
        return added.error();
    }
    return std::move(added).value().record;
}

Result<CreatorStore::Added> CreatorStore::add_creator(std::string_view platform, std::string_view username,
                                                      bool monitoring)
{
    // Cleaned up front so the record returned is the one the file will hold.
    const std::string tag = text::lower(text::valid_utf8(text::trim(platform)));
    const std::string name = text::valid_utf8(text::trim(username));
    if (tag.empty() || name.empty()) {
        return invalid_argument("A creator needs a platform and a username");
    }
    // Used for comparing only; the stored username keeps its case. " TV " and " Ann " give the tag
    // "tv", the name "Ann" and the key "ann", which match a stored "Tv" and "ANN".
    const std::string name_key = text::lower(name);
    Added added;
    Json& record = added.record;
    auto changed = change_creators([&](Json& list) -> Result<bool> {
        // The search and the append share one edit, so both work on the same list. Entries without
        // a text platform and username are passed over.
        for (const auto& existing : list) {
            const std::string* stored_platform = string_field(existing, "platform");
            const std::string* stored_name = string_field(existing, "username");
            if (stored_platform != nullptr && stored_name != nullptr && text::lower(*stored_platform) == tag &&
                text::lower(*stored_name) == name_key) {
                record = existing;
                return false;
            }
        }
        // Made only once no match was found; a failure here leaves the list without a new record.
        auto id = uuid::make_v4();
        if (!id) {
            return id.error();
        }
        record = Json{{"id", std::move(id).value()}, {"platform", tag}, {"username", name}, {"monitoring", monitoring}};
        list.push_back(record);
        added.is_new = true;
        return true;
    });
    if (!changed) {
        return changed.error();
    }
    return added;
}

Result<bool> CreatorStore::remove(std::string_view id)
{
    // The result tells whether the id was there, since only ids really removed come back.
    auto removed = remove_many({std::string(id)});
    if (!removed) {
        return removed.error();
    }
    return !removed.value().empty();
}

Result<std::vector<std::string>> CreatorStore::remove_many(const std::vector<std::string>& ids)
{
    std::vector<std::string> removed_ids;
    // Returns before change_creators, so not even repeated ids are repaired.
    if (ids.empty()) {
        return removed_ids;
    }
    std::vector<Json> removed;
    auto changed = change_creators([&](Json& list) -> Result<bool> {
        removed = record_list::take_by_ids(list, ids);
        return !removed.empty();
    });
    if (!changed) {
        return changed.error();
    }
    for (const auto& record : removed) {
        // Taken from the removed records and not from `ids`, so a requested id that matched
        // nothing is left out.
        removed_ids.push_back(text_field(record, "id"));
    }
    return removed_ids;
}

Result<bool> CreatorStore::set_monitoring(std::string_view id, bool monitoring)
{
    // Kept apart from the result of change_creators, which is also true when only a repair was
    // made and no record has `id`.
    bool found = false;
    auto changed = change_creators([&](Json& list) -> Result<bool> {
        Json* record = record_list::find_by_id(list, id);
        found = record != nullptr;
        if (found) {
            (*record)["monitoring"] = monitoring;
        }
        return found;
    });
    if (!changed) {
        return changed.error();
    }
    return found;
}

Status CreatorStore::set_monitoring_all(bool monitoring)
{
    auto changed = change_creators([&](Json& list) -> Result<bool> {
        for (auto& record : list) {
            // Entries that are not objects cannot carry the flag and stay as they are.
            if (record.is_object()) {
                record["monitoring"] = monitoring;
            }
        }
        return true;
    });
    if (!changed) {
        return changed.error();
    }
    return Ok{};
}

bool is_monitoring(const Json& creator)
{
    // A hand-edited file may hold anything there; what reads as "on" follows
    // the usual truthiness of JSON values.
    if (!creator.is_object()) {
        return false;
    }
    // A record without the flag reads as off.
    const auto it = creator.find("monitoring");
    if (it == creator.end()) {
        return false;
    }
    const Json& value = *it;
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number_integer() || value.is_number_unsigned()) {
        // An unsigned value too large for the signed type turns negative, never zero, so it still
        // reads as on.
        return value.get<std::int64_t>() != 0;
    }
    if (value.is_number_float()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        // Only the length counts: "false" and "0" both read as on.
        return !value.get_ref<const std::string&>().empty();  // Json::empty() is false for any string
    }
    if (value.is_array() || value.is_object()) {
        // [] and {} read as off, [0] as on.
        return !value.empty();
    }
    // What is left, such as null, reads as off.
    return false;
}

}  // namespace orvella
