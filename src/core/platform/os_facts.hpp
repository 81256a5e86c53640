#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvella::os_facts {

// Each answer is empty text when the system gives none.
std::string host_name();
// "Windows" on Windows, else the kernel's system name ("Linux", "Darwin").
std::string os_name();
// The Windows release number ("10", "11"), else the kernel release.
std::string os_release();
// The processor architecture name as the system reports it ("x86_64", "arm64").
std::string machine_architecture();

struct NetworkInterface {
    std::string name;
    std::array<std::uint8_t, 6> address{};
    bool loopback = false;
};

// This process's id.
std::int64_t process_id();
// Whether a process with this id runs on this machine now (one that may not
// be signalled counts as running). Ids are reused, so a caller that must
// know it is the same process checks something more.
bool process_running(std::int64_t pid);

// The interfaces that have a 48-bit hardware address.
std::vector<NetworkInterface> network_interfaces();

}  // namespace orvella::os_facts
