#include "core/platform/dynamic_library.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orvella::dynamic_library {

#if defined(_WIN32)

void* open(const std::string& name, std::string& failure)
{
    // Only the application's folder and the system folder: never the
    // current directory, where anyone could drop a library of that name.
    HMODULE library =
        ::LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        failure = name + " cannot be loaded: error " + std::to_string(::GetLastError());
    }
    return reinterpret_cast<void*>(library);
}

void* symbol(void* library, const char* name)
{
    // GetProcAddress gives a function pointer; pass it on as an address.
    const FARPROC found = ::GetProcAddress(static_cast<HMODULE>(library), name);
    void* address = nullptr;
    static_assert(sizeof(found) == sizeof(address));
    std::memcpy(&address, &found, sizeof(address));
    return address;
}

#else

void* open(const std::string& name, std::string& failure)
{
    void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        failure = name + " cannot be loaded" + (reason != nullptr ? std::string(": ") + reason : std::string());
    }
    return library;
}

void* symbol(void* library, const char* name)
{
    return ::dlsym(library, name);
}

#endif

}  // namespace orvella::dynamic_library
