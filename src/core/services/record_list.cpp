#include "core/services/record_list.hpp"

#include <unordered_set>

#include "core/base/config.hpp"

namespace orvella::record_list {
namespace {

bool has_id(const Json& record, std::string_view id)
{
    const std::string* text = string_field(record, "id");
    return text != nullptr && *text == id;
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
    return find_by_id(const_cast<Json&>(list), id);
}

std::vector<Json> take_by_ids(Json& list, const std::vector<std::string>& ids)
{
    std::vector<Json> taken;
    if (!list.is_array() || ids.empty()) {
        return taken;
    }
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
