/*
 * Fits a name to the platform's limit and gives it to the calling thread. The shortening is
 * separate from the system call, and the Linux branch passes its result on; the other branches
 * prepare the name their own way. Results of the naming calls are dropped.
 */
#include "core/platform/thread_name.hpp"

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace orvella::platform {

std::string thread_name_for(std::string_view name)
{
    if (name.size() <= MAX_THREAD_NAME_BYTES) {
        return std::string(name);
    }
    // The name is longer than the limit here, so name[end] is in range. With 14 ASCII bytes and a
    // two-byte character, name[15] is a continuation byte, so end drops to 14.
    std::size_t end = MAX_THREAD_NAME_BYTES;
    // Step back over continuation bytes so no character is cut in half.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    return std::string(name.substr(0, end));
}

void set_current_thread_name(std::string_view name)
{
#if defined(__linux__)
    const std::string kept = thread_name_for(name);
    (void)pthread_setname_np(pthread_self(), kept.c_str());
#elif defined(__APPLE__)
    const std::string kept(name.substr(0, 63));
    (void)pthread_setname_np(kept.c_str());
#elif defined(_WIN32)
    // Only Windows 10 (1607) and later have it: looked up, so that the
    // program still starts on older systems.
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set_description =
        kernel == nullptr ? nullptr
                          : reinterpret_cast<SetThreadDescriptionFn>(
                                reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
    const std::string utf8(name);
    // Passing -1 makes the length include the terminator: "io" gives 3. Zero means the conversion
    // failed.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (set_description != nullptr && length > 0) {
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), length);
        (void)set_description(GetCurrentThread(), wide.c_str());
    }
#else
    (void)name;
#endif
}

}  // namespace orvella::platform
