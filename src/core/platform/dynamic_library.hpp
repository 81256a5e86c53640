#pragma once

#include <cstring>
#include <string>

namespace orvella::dynamic_library {

// Opens a library by its file name for the rest of the process (the system's
// search rules apply); null when it cannot be opened, with the loader's
// reason in `failure`.
void* open(const std::string& name, std::string& failure);

// The address of the library's function `name`, or null when it has none.
void* symbol(void* library, const char* name);

// Points `entry` at the library's function `name`; false when it has none.
template <typename Function> bool bind(void* library, const char* name, Function& entry)
{
    void* found = symbol(library, name);
    if (found == nullptr) {
        return false;
    }
    static_assert(sizeof(entry) == sizeof(found));
    std::memcpy(&entry, &found, sizeof(entry));
    return true;
}

}  // namespace orvella::dynamic_library
