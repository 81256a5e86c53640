#include "core/platform/os_facts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#if defined(_WIN32)
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <iphlpapi.h>
#include <windows.h>
#else
#include <csignal>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <net/if_dl.h>
#include <net/if_types.h>
#else
#include <linux/if_packet.h>
#endif
#endif

namespace orvella::os_facts {
namespace {

#if defined(_WIN32)
std::string to_utf8(const wchar_t* text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    }
    return out;
}
#else
utsname kernel()
{
    utsname info{};
    if (::uname(&info) != 0) {
        std::memset(&info, 0, sizeof info);
    }
    return info;
}
#endif

}  // namespace

std::string host_name()
{
#if defined(_WIN32)
    wchar_t buffer[256];
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) {
        return {};
    }
    return to_utf8(buffer, static_cast<int>(size));
#else
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    return buffer;
#endif
}

std::int64_t process_id()
{
#if defined(_WIN32)
    return static_cast<std::int64_t>(GetCurrentProcessId());
#else
    return static_cast<std::int64_t>(::getpid());
#endif
}

bool process_running(std::int64_t pid)
{
#if defined(_WIN32)
    if (pid <= 0 || pid > 0xFFFFFFFFLL) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // A process of another account may refuse to be opened, yet it runs.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    if (pid <= 0 || pid > static_cast<std::int64_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

std::string os_name()
{
#if defined(_WIN32)
    return "Windows";
#else
    return kernel().sysname;
#endif
}

std::string os_release()
{
#if defined(_WIN32)
    // GetVersionEx lies to unmanifested programs; RtlGetVersion does not.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return {};
    }
    // Cast through void (*)(), the one function type that may stand for any other.
    const auto get_version =
        reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (get_version == nullptr || get_version(&info) != 0) {
        return {};
    }
    if (info.dwMajorVersion == 10 && info.dwBuildNumber >= 22000) {
        return "11";
    }
    if (info.dwMajorVersion == 6) {
        switch (info.dwMinorVersion) {
        case 1:
            return "7";
        case 2:
            return "8";
        case 3:
            return "8.1";
        default:
            break;
        }
    }
    return std::to_string(info.dwMajorVersion);
#else
    return kernel().release;
#endif
}

std::string machine_architecture()
{
#if defined(_WIN32)
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        return "AMD64";
    case PROCESSOR_ARCHITECTURE_ARM64:
        return "ARM64";
    case PROCESSOR_ARCHITECTURE_INTEL:
        return "x86";
    default:
        return {};
    }
#else
    return kernel().machine;
#endif
}

std::vector<NetworkInterface> network_interfaces()
{
    std::vector<NetworkInterface> found;
#if defined(_WIN32)
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        status = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status != NO_ERROR) {
        return found;
    }
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->PhysicalAddressLength != 6) {
            continue;
        }
        NetworkInterface item;
        item.name = adapter->AdapterName;
        std::copy_n(adapter->PhysicalAddress, 6, item.address.begin());
        item.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        found.push_back(std::move(item));
    }
#else
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return found;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) {
            continue;
        }
        NetworkInterface item;
        item.name = entry->ifa_name;
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
#if defined(__APPLE__)
        if (entry->ifa_addr->sa_family != AF_LINK) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_dl*>(entry->ifa_addr);
        if (link->sdl_alen != 6) {
            continue;
        }
        std::memcpy(item.address.data(), LLADDR(link), 6);
#else
        if (entry->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6) {
            continue;
        }
        std::memcpy(item.address.data(), link->sll_addr, 6);
#endif
        found.push_back(std::move(item));
    }
    ::freeifaddrs(list);
#endif
    return found;
}

}  // namespace orvella::os_facts
