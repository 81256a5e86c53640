/*
 * Derives one stable identifier for this machine and keeps it in a cache file. DeviceIdentity
 * first tries the cached text; failing that, it gathers a system-specific primary id, the host
 * name and a 48-bit network address, joins them and hashes the result. The facts come through
 * replaceable functions, and a part that cannot be had is left out or, for the address, replaced
 * by a random number. The cache therefore does more than save work: it is what carries an id built
 * on a random number over to the next start. Within a process, the result is held under a mutex
 * and computed on first use.
 */
#include "core/services/device_id.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <random>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "core/base/text.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/digest.hpp"
#include "core/platform/process.hpp"
#include "core/services/logging.hpp"

namespace orvella::device_id {
namespace {

// The low 48 bits, the width of a six-byte hardware address.
constexpr std::uint64_t NODE_MASK = (std::uint64_t{1} << 48) - 1;
// With the first address byte in bits 40 to 47, this is that byte's lowest bit.
// `choose_hardware_node` skips addresses that have it set, so a random node cannot equal one it
// returns.
constexpr std::uint64_t MULTICAST_BIT = std::uint64_t{1} << 40;

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = logging::get_logger("device_id");
    return logger;
}

// Packs the bytes with the first one highest: 00:00:00:00:01:02 becomes 0x0102, which is 258.
std::uint64_t node_value(const std::array<std::uint8_t, 6>& address)
{
    std::uint64_t value = 0;
    for (const std::uint8_t byte : address) {
        value = (value << 8) | byte;
    }
    return value;
}

// Turns exceptions into errors, so that `compute` can log the failure and go on with the other
// parts. An unset lookup gives empty text instead, which causes no warning.
Result<std::string> safe_primary_id(const std::function<Result<std::string>()>& lookup)
{
    if (!lookup) {
        return std::string();
    }
    try {
        return lookup();
    } catch (const std::exception& e) {
        return Error{e.what()};
    } catch (...) {
        return Error{"unknown error"};
    }
}

void write_cache(const std::filesystem::path& file, const std::string& id)
{
    // A failed write only means the next start computes the same id again.
    if (!atomic_file::write(file, id)) {
        std::error_code ec;
        std::filesystem::remove(file.string() + ".tmp", ec);
    }
}

}  // namespace

Result<std::string> machine_id_from_files(const std::vector<std::filesystem::path>& files)
{
    for (const auto& file : files) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            continue;
        }
        auto content = atomic_file::read(file);
        if (!content) {
            continue;
        }
        return std::string(text::trim(content.value()));
    }
    return std::string();
}

std::string parse_ioreg_platform_uuid(std::string_view output)
{
    static constexpr std::string_view key = "\"IOPlatformUUID\"";
    // Searching resumes one character after a match that is not followed by = and a non-empty
    // quoted value, so a stray mention of the key does not hide a later real one. In
    // "IOPlatformUUID" = "ABC" the key fills positions 0 to 15, = is at 17, the opening quote at
    // 19, and the value runs from 20 up to the closing quote at 23.
    for (std::size_t at = output.find(key); at != std::string_view::npos; at = output.find(key, at + 1)) {
        constexpr std::string_view blanks = " \t\n\r\f\v";
        std::size_t i = output.find_first_not_of(blanks, at + key.size());
        if (i == std::string_view::npos || output[i] != '=') {
            continue;
        }
        i = output.find_first_not_of(blanks, i + 1);
        if (i == std::string_view::npos || output[i] != '"') {
            continue;
        }
        const std::size_t start = i + 1;
        const std::size_t end = output.find('"', start);
        if (end == std::string_view::npos || end == start) {
            continue;
        }
        return std::string(output.substr(start, end - start));
    }
    return {};
}

Result<std::string> read_windows_machine_guid()
{
#if defined(_WIN32)
    wchar_t buffer[256];
    DWORD size = sizeof buffer;
    // The WOW6464KEY flag makes a 32-bit build read the 64-bit registry view instead of being
    // redirected to its own.
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                                        RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buffer, &size);
    if (status != ERROR_SUCCESS) {
        return Error{"MachineGuid not readable", std::error_code(static_cast<int>(status), std::system_category())};
    }
    // The size comes back in bytes and includes the terminator: 74 bytes give 74 / 2 - 1 = 36
    // characters.
    const int chars = static_cast<int>(size / sizeof(wchar_t)) - 1;  // without the terminator
    if (chars <= 0) {
        return std::string();
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, chars, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, chars, out.data(), bytes, nullptr, nullptr);
    return out;
#else
    return Error{"the registry exists only on Windows"};
#endif
}

Result<std::string> run_with_time_limit(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
    auto spawned = process::Child::spawn(argv, process::Output::Capture);
    if (!spawned) {
        return spawned.error();
    }
    // Shared ownership keeps the child and the promise alive for the detached reader, which may
    // still be running after this function has returned with a timeout.
    std::shared_ptr<process::Child> child = std::move(spawned).value();
    auto reading = std::make_shared<std::promise<Result<std::string>>>();
    auto output = reading->get_future();
    // Read on a thread of its own, so that the limit holds even while the
    // program keeps its output open; a kill ends the read.
    std::thread([child, reading] { reading->set_value(child->read_output()); }).detach();
    if (output.wait_for(limit) != std::future_status::ready) {
        (void)child->kill();
        return Error{argv.front() + " did not finish within " + std::to_string(limit.count()) + " ms"};
    }
    (void)child->wait_for(limit);  // collect it; the exit status is not looked at
    return output.get();
}

// Binds the lookup to the one place its system needs, moved into the closure so that it outlives
// `places`. The failure policy differs: Windows turns an error into empty text, while macOS passes
// it on and `compute` logs it.
std::function<Result<std::string>()> primary_id_lookup(config::Os os, PrimaryIdPlaces places)
{
    switch (os) {
    case config::Os::Windows:
        return [read = std::move(places.read_machine_guid)]() -> Result<std::string> {
            // Any registry failure simply leaves the primary id out.
            if (!read) {
                return std::string();
            }
            return read().value_or(std::string());
        };
    case config::Os::MacOs:
        return [run = std::move(places.run_command)]() -> Result<std::string> {
            if (!run) {
                return Error{"cannot run ioreg"};
            }
            auto output = run({"/usr/sbin/ioreg", "-rd1", "-c", "IOPlatformExpertDevice"},
                              std::chrono::duration_cast<std::chrono::milliseconds>(IOREG_TIME_LIMIT));
            if (!output) {
                return output.error();
            }
            return parse_ioreg_platform_uuid(output.value());
        };
    case config::Os::Linux:
        break;
    }
    return [files = std::move(places.machine_id_files)] { return machine_id_from_files(files); };
}

std::optional<std::uint64_t> choose_hardware_node(const std::vector<os_facts::NetworkInterface>& interfaces)
{
    const os_facts::NetworkInterface* best = nullptr;
    // Bit 0x02 of the first byte marks a locally administered address, often a virtual or
    // randomised one, so it ranks behind a globally administered one: 02:... gets 1 and 00:...
    // gets 0.
    auto rank = [](const os_facts::NetworkInterface& item) { return (item.address[0] & 0x02U) != 0 ? 1 : 0; };
    for (const auto& item : interfaces) {
        const std::uint64_t value = node_value(item.address);
        // Bit 0x01 marks a group address, which does not identify a single interface.
        if (item.loopback || value == 0 || (item.address[0] & 0x01U) != 0) {
            continue;
        }
        // The name breaks ties, so the choice does not depend on the order in which the system
        // lists its interfaces.
        if (best == nullptr || rank(item) < rank(*best) || (rank(item) == rank(*best) && item.name < best->name)) {
            best = &item;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return node_value(best->address);
}

std::uint64_t random_node()
{
    // Initialised once, even when several threads arrive together, so later calls in this process
    // agree.
    static const std::uint64_t node = [] {
        std::uint64_t value = 0;
        // std::random_device steps in when the digest library gives no number; two draws are
        // combined to cover the 48 bits.
        if (auto drawn = digest::random_u64()) {
            value = drawn.value();
        } else {
            std::random_device device;
            value = (std::uint64_t{device()} << 32) | device();
        }
        return (value & NODE_MASK) | MULTICAST_BIT;
    }();
    return node;
}

std::string raw_machine_text(std::string_view primary_id, std::string_view host, std::string_view node)
{
    std::string raw;
    // An empty part leaves no separator behind: "", "pc" and "42" give "pc|42". Changing the order
    // or the separator changes every newly computed id.
    for (const std::string_view part : {primary_id, host, node}) {
        if (part.empty()) {
            continue;
        }
        if (!raw.empty()) {
            raw += '|';
        }
        raw += part;
    }
    return raw;
}

std::string hash_machine_text(std::string_view raw)
{
    // The application name is part of the hashed text, so the id differs from a plain hash of the
    // same machine facts.
    auto digest = digest::sha256_hex(std::string(config::APP_NAME) + "|" + std::string(raw));
    if (!digest) {
        log()->error("Device identifier cannot be computed: {}", digest.error().message);
        return {};
    }
    return std::move(digest).value();
}

std::optional<std::string> read_cached_id(const std::filesystem::path& file)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // Checked before reading so that a huge file is not loaded, and again on the content because
    // the file can change in between.
    if (ec || size > MAX_CACHE_BYTES) {
        return std::nullopt;
    }
    auto content = atomic_file::read(file);
    if (!content || content.value().size() > MAX_CACHE_BYTES) {
        return std::nullopt;
    }
    const std::string_view cached = text::trim(content.value());
    // Counts characters, not bytes, after trimming; invalid UTF-8 yields no length and rejects the
    // file. A cached SHA-256 in hexadecimal has 64 characters and passes.
    const auto length = text::utf8_length(cached);
    if (!length || *length < MIN_CACHED_ID_CHARS) {
        return std::nullopt;
    }
    return std::string(cached);
}

DeviceIdSources default_sources()
{
    DeviceIdSources sources;
    // Without a data folder the path stays unset, and `compute` then neither reads nor writes a
    // cache.
    if (auto dir = config::get_app_data_dir()) {
        sources.cache_file = dir.value() / std::string(config::DEVICE_ID_FILE);
    }
    sources.primary_id = primary_id_lookup(config::current_os(), default_primary_id_places());
    sources.host_name = [] { return os_facts::host_name(); };
    sources.hardware_node = [] { return choose_hardware_node(os_facts::network_interfaces()); };
    return sources;
}

PrimaryIdPlaces default_primary_id_places()
{
    PrimaryIdPlaces places;
    places.run_command = run_with_time_limit;
    places.read_machine_guid = [] { return read_windows_machine_guid(); };
    return places;
}

DeviceIdentity::DeviceIdentity(DeviceIdSources sources) : sources_(std::move(sources)) {}

std::string DeviceIdentity::get()
{
    // The lock is held during the whole computation, so simultaneous first callers wait for one
    // result. An empty result is remembered too.
    std::lock_guard lock(mutex_);
    if (!id_) {
        id_ = compute();
    }
    return *id_;
}

std::string DeviceIdentity::compute()
{
    // A usable cached id wins outright, so later changes of host name or network hardware do not
    // alter it.
    if (sources_.cache_file) {
        if (auto cached = read_cached_id(*sources_.cache_file)) {
            return *cached;
        }
    }
    std::string primary;
    if (auto found = safe_primary_id(sources_.primary_id)) {
        primary = std::move(found.value());
    } else {
        log()->warn("Primary machine id lookup failed: {}", found.error().message);
    }
    const std::string host = sources_.host_name ? sources_.host_name() : std::string();
    std::optional<std::uint64_t> node = sources_.hardware_node ? sources_.hardware_node() : std::nullopt;
    // The node is written in decimal and cut to 48 bits. The random one is drawn only when no
    // hardware address was found.
    const std::string node_text = std::to_string(node ? *node & NODE_MASK : random_node());

    std::string id = hash_machine_text(raw_machine_text(primary, host, node_text));
    // An empty id means the digest failed; it is not written, so the next start tries again.
    if (sources_.cache_file && !id.empty()) {
        write_cache(*sources_.cache_file, id);
    }
    return id;
}

std::string get_device_id()
{
    // Never destroyed: a late caller during exit still gets its answer.
    static auto* identity = new DeviceIdentity(default_sources());
    return identity->get();
}

}  // namespace orvella::device_id
