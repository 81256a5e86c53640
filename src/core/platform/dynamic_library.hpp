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

// A library's entry points, loaded once for the process: the table `Api`
// of function pointers, or why the library cannot be used.
template <typename Api> struct Loaded {
    Api api{};
    std::string failure;  // empty when every entry point was found
};

// Opens `name` for the rest of the process and lets `fill(library, api)`
// bind the entry points; `fill` returns empty text, or what went wrong
// ("lacks an entry point the program needs"), which follows the name.
template <typename Api, typename Fill> Loaded<Api> load(const char* name, Fill fill)
{
    Loaded<Api> loaded;
    void* library = open(name, loaded.failure);
    if (library == nullptr) {
        return loaded;
    }
    if (std::string problem = fill(library, loaded.api); !problem.empty()) {
        return Loaded<Api>{{}, std::string(name) + " " + problem};
    }
    return loaded;
}

inline constexpr const char* MISSING_ENTRY_POINT = "lacks an entry point the program needs";

// The table when it was loaded; null otherwise, with the reason in `failure`
// when one is given.
template <typename Api> const Api* api_of(const Loaded<Api>& loaded, std::string* failure)
{
    if (!loaded.failure.empty()) {
        if (failure != nullptr) {
            *failure = loaded.failure;
        }
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace orvella::dynamic_library
