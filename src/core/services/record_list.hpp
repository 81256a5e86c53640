#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/services/json_store.hpp"

namespace orvella::record_list {

// What the list operations do with records edited by hand: an element that is
// not a JSON object is never listed or matched, and stays in the file where it
// is; an object without a text "id" is listed but matches no id. Readers take
// fields with the never-throwing helpers of json_store.hpp.

// The first object in `list` whose "id" is the text `id`.
Json* find_by_id(Json& list, std::string_view id);
const Json* find_by_id(const Json& list, std::string_view id);

// Removes from `list` every object whose "id" is one of `ids` (duplicates
// count once, their order does not matter) and returns them in file order;
// the rest keep their order.
std::vector<Json> take_by_ids(Json& list, const std::vector<std::string>& ids);

// Gives every object whose "id" repeats the id of an object before it (a
// hand-edited file) an id of its own, and returns how many were given one.
// The new id is worked out from the repeated one and the record's place
// among those sharing it, so every read of the same file names the same
// record alike: an id read before the repair is saved still finds its
// record in the change that saves it. Fails only when no digest can be made.
Result<std::size_t> give_repeated_ids_their_own(Json& list);

// The objects of `list`, moved out in file order.
std::vector<Json> objects_of(Json&& list);

// The file a store uses when its constructor is given none: `name` in the data
// folder, which is created here when possible. When it cannot be, the path is
// still returned and the store's first read or write reports the OS error.
std::filesystem::path default_path(std::string_view name);

}  // namespace orvella::record_list
