#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// The objects of `list`, moved out in file order.
std::vector<Json> objects_of(Json&& list);

// The file a store uses when its constructor is given none: `name` in the data
// folder, which is created here when possible. When it cannot be, the path is
// still returned and the store's first read or write reports the OS error.
std::filesystem::path default_path(std::string_view name);

}  // namespace orvella::record_list
