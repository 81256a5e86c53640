#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/config.hpp"
#include "core/base/result.hpp"
#include "core/platform/os_facts.hpp"

namespace orvella::device_id {

// A cache file holding more than this is damaged, not an identifier.
inline constexpr std::size_t MAX_CACHE_BYTES = 4096;
inline constexpr std::size_t MIN_CACHED_ID_CHARS = 16;
inline constexpr std::chrono::seconds IOREG_TIME_LIMIT{5};

// Runs a program (argv[0] is a path) and gives its standard output, or fails
// when it cannot be started or outlives the limit.
using CommandRunner =
    std::function<Result<std::string>(const std::vector<std::string>& argv, std::chrono::milliseconds limit)>;

// Where the machine facts come from; tests supply their own.
struct DeviceIdSources {
    // device_id.cache; absent when the data folder cannot be had.
    std::optional<std::filesystem::path> cache_file;
    // The primary machine id; a failure is logged once and counts as empty.
    std::function<Result<std::string>()> primary_id;
    std::function<std::string()> host_name;
    // The 48-bit hardware address as an integer, when one can be read.
    std::function<std::optional<std::uint64_t>()> hardware_node;
};

// The places a primary id is read from, per system.
struct PrimaryIdPlaces {
    std::vector<std::filesystem::path> machine_id_files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    CommandRunner run_command;                               // macOS: runs ioreg
    std::function<Result<std::string>()> read_machine_guid;  // Windows: the registry value
};

// The default runner: the program's standard output (error merged in). When
// the limit passes, the program is killed and the run fails.
Result<std::string> run_with_time_limit(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The sources of this machine and process.
DeviceIdSources default_sources();
PrimaryIdPlaces default_primary_id_places();

// The primary id lookup for a system.
std::function<Result<std::string>()> primary_id_lookup(config::Os os, PrimaryIdPlaces places);

// Linux: the first of the files that exists, trimmed, even when that leaves
// nothing; a file that cannot be read is passed over.
Result<std::string> machine_id_from_files(const std::vector<std::filesystem::path>& files);

// macOS: the value of the first "IOPlatformUUID" = "..." in ioreg's output,
// or empty text.
std::string parse_ioreg_platform_uuid(std::string_view output);

// Windows: HKLM\SOFTWARE\Microsoft\Cryptography\MachineGuid; fails elsewhere.
Result<std::string> read_windows_machine_guid();

// The hardware address taken: among the non-loopback interfaces with a
// non-zero address, a globally administered one before a locally
// administered one, and within each kind the lowest interface name.
std::optional<std::uint64_t> choose_hardware_node(const std::vector<os_facts::NetworkInterface>& interfaces);

// A random 48-bit node with the multicast bit (bit 40) set, the same for the
// whole process.
std::uint64_t random_node();

// The non-empty parts joined with "|", in the order given.
std::string raw_machine_text(std::string_view primary_id, std::string_view host, std::string_view node);

// SHA-256 of "Orvella|" + raw text, in lower-case hexadecimal; empty text,
// with an error logged, when no digest can be computed.
std::string hash_machine_text(std::string_view raw);

// The cache file's identifier: valid UTF-8, trimmed, at least 16 characters.
std::optional<std::string> read_cached_id(const std::filesystem::path& file);

// The identifier over a set of sources, remembered by this object after the
// first call. Never fails: a missing part is left out, a failed cache write
// is ignored.
class DeviceIdentity final {
public:
    explicit DeviceIdentity(DeviceIdSources sources);

    std::string get();

private:
    std::string compute();

    DeviceIdSources sources_;
    std::mutex mutex_;
    std::optional<std::string> id_;
};

// The process-wide identifier over default_sources().
std::string get_device_id();

}  // namespace orvella::device_id
