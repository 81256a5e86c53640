#pragma once

#include <string>
#include <vector>

#include "core/services/json_store.hpp"

namespace orvella::test {

// An object's keys in their stored order: files keep the order they were written in.
inline std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

}  // namespace orvella::test
