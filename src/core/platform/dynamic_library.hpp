#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace orvella::dynamic_library {

// Opens a library by its soname for the rest of the process; null when it
// cannot be opened, with the loader's reason in `failure`.
inline void* open(const std::string& soname, std::string& failure)
{
    void* library = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        failure = soname + " cannot be loaded" + (reason != nullptr ? std::string(": ") + reason : std::string());
    }
    return library;
}

// Points `entry` at the library's function `name`; false when it has none.
template <typename Function> bool bind(void* library, const char* name, Function& entry)
{
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        return false;
    }
    static_assert(sizeof(entry) == sizeof(symbol));
    std::memcpy(&entry, &symbol, sizeof(entry));
    return true;
}

}  // namespace orvella::dynamic_library
