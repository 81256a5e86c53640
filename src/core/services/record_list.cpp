/*
 * Finds, removes and repairs records in a parsed JSON list, without reading or writing the file
 * itself. Matching rests on a text "id", so elements lacking one pass through untouched. Removal
 * and extraction move records out of the list they are given, and the repair of repeated ids
 * changes it in place.
 */
#include "core/services/record_list.hpp"

#include <unordered_map>
#include <unordered_set>

#include "core/base/config.hpp"
#include "core/platform/digest.hpp"

namespace orvella::record_list {
namespace {

bool has_id(const Json& record, std::string_view id)
{
    const std::string* text = string_field(record, "id");
    return text != nullptr && *text == id;
}

// UUID-shaped text from the digest of the repeated id and the repeat's
// number, marked as a name-based identifier (version 8).
Result<std::string> derived_id(const std::string& id, std::size_t repeat)
{
    auto hex = digest::sha256_hex(id + '\n' + std::to_string(repeat));
    if (!hex) {
        return hex.error();
    }
    std::string out = hex.value().substr(0, 32);
    // Offsets count hex digits before the dashes go in: 12 holds the version and 16 the variant,
    // which must be one of 8, 9, a or b. A digit 'a' there has code 97, and 97 % 4 = 1 gives '9'.
    out[12] = '8';
    out[16] = "89ab"[static_cast<unsigned char>(out[16]) % 4];
    // Inserted from the back so that the earlier offsets stay valid; the result has groups of
    // 8-4-4-4-12 digits.
    for (const std::size_t dash : {std::size_t{20}, std::size_t{16}, std::size_t{12}, std::size_t{8}}) {
        out.insert(dash, 1, '-');
    }
    return out;
}

}  // namespace

Json* find_by_id(Json& list, std::string_view id)
{
    if (!list.is_array()) {
        return nullptr;
    }
    for (auto& record : list) {
        if (has_id(record, id)) {
            return &record;
        }
    }
    return nullptr;
}

const Json* find_by_id(const Json& list, std::string_view id)
{
    // The cast is sound because the other overload only reads the list, and the result becomes
    // const again on return.
    return find_by_id(const_cast<Json&>(list), id);
}

std::vector<Json> take_by_ids(Json& list, const std::vector<std::string>& ids)
{
    std::vector<Json> taken;
    if (!list.is_array() || ids.empty()) {
        return taken;
    }
    // The views point into `ids`, which outlives the set.
    const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
    Json kept = Json::array();
    for (auto& record : list) {
        const std::string* id = string_field(record, "id");
        if (id != nullptr && wanted.count(*id) != 0) {
            taken.push_back(std::move(record));
        } else {
            kept.push_back(std::move(record));
        }
    }
    list = std::move(kept);
    return taken;
}

Result<std::size_t> give_repeated_ids_their_own(Json& list)
{
    if (!list.is_array()) {
        return std::size_t{0};
    }
    std::unordered_set<std::string> taken;
    for (const auto& record : list) {
        if (const std::string* id = string_field(record, "id")) {
            // Every id is collected before any is replaced, so a new id cannot clash with one that
            // stands later in the list.
            taken.insert(*id);
        }
    }
    // Equal sizes mean that each element has an id of its own. An element without one makes the
    // sizes differ, and the pass below then runs even if nothing repeats.
    if (taken.size() == list.size()) {
        return std::size_t{0};
    }
    std::unordered_map<std::string, std::size_t> seen;  // id as read: how many records had it so far
    std::size_t given = 0;
    for (auto& record : list) {
        const std::string* id = string_field(record, "id");
        // The first record with an id keeps it. For three records with id "a" the count before the
        // increment is 0, 1, 2, so the second starts at repeat 1 and the third at repeat 2.
        if (id == nullptr || seen[*id]++ == 0) {
            continue;
        }
        // A further repeat number when the id worked out is in use already.
        for (std::size_t repeat = seen[*id] - 1;; ++repeat) {
            auto fresh = derived_id(*id, repeat);
            if (!fresh) {
                return fresh.error();
            }
            if (taken.insert(fresh.value()).second) {
                // `id` points into this record, so the text is overwritten only after its last
                // use.
                record["id"] = std::move(fresh).value();
                break;
            }
        }
        ++given;
    }
    return given;
}

std::vector<Json> objects_of(Json&& list)
{
    std::vector<Json> records;
    if (!list.is_array()) {
        return records;
    }
    auto& elements = list.get_ref<Json::array_t&>();
    records.reserve(elements.size());
    for (auto& record : elements) {
        if (record.is_object()) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

std::filesystem::path default_path(std::string_view name)
{
    if (auto dir = config::get_app_data_dir()) {
        return dir.value() / std::string(name);
    }
    return config::folders_for(config::current_os(), config::home_dir(), config::process_env()).data_dir /
           std::string(name);
}

}  // namespace orvella::record_list
