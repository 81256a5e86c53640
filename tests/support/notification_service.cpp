/*
 * Runs a private dbus-daemon and the fake notification program, and reads back the calls that the
 * fake writes to calls.jsonl. start_without_service brings up the bus and waits for its socket;
 * start adds start_service, which spawns the fake and waits until it owns its name. After that,
 * calls() parses the file, wait_for_notifications polls it, and invoke sends a signal over the
 * bus.
 */
#include "support/notification_service.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace orvella::test {
namespace {

using namespace std::chrono_literals;

std::filesystem::path fresh_folder()
{
    std::random_device seed;
    const auto folder = std::filesystem::temp_directory_path() / ("orvella-bus-" + std::to_string(seed()));
    std::filesystem::create_directories(folder);
    return folder;
}

void end(std::unique_ptr<process::Child>& child)
{
    // service_ stays null on a bus started without the service.
    if (!child) {
        return;
    }
    (void)child->terminate();
    // The child gets five seconds to obey terminate. A failed wait is treated like a child still
    // running: it is killed and then waited for.
    if (auto ended = child->wait_for(5s); !ended || !ended.value()) {
        (void)child->kill();
        (void)child->wait();
    }
    child.reset();
}

}  // namespace

Result<std::unique_ptr<NotificationService>> NotificationService::start_without_service()
{
    std::filesystem::path folder = fresh_folder();
    const std::filesystem::path socket = folder / "bus";
    const std::string address = "unix:path=" + socket.string();
    // --nofork keeps the daemon as the very process spawned here, so that ending bus_ ends the
    // bus.
    auto bus =
        process::Child::spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                              process::Output::Discard);
    if (!bus) {
        return bus.error();
    }
    // Waits up to 200 * 25 ms, or 5 seconds, for the daemon to create its socket file.
    for (int wait = 0; wait < 200 && !std::filesystem::exists(socket); ++wait) {
        std::this_thread::sleep_for(25ms);
    }
    if (!std::filesystem::exists(socket)) {
        return Error{"dbus-daemon did not open its socket"};
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<NotificationService>(
        new NotificationService(std::move(folder), std::move(bus).value(), address));
}

Result<std::unique_ptr<NotificationService>> NotificationService::start(const std::vector<std::string>& capabilities)
{
    auto started = start_without_service();
    if (!started) {
        return started.error();
    }
    // On failure the object in `started` is destroyed on return, which stops the bus and removes
    // the folder.
    if (auto service = started.value()->start_service(capabilities); !service) {
        return service.error();
    }
    return started;
}

NotificationService::NotificationService(std::filesystem::path folder, std::unique_ptr<process::Child> bus,
                                         std::string address)
    : folder_(std::move(folder)), bus_(std::move(bus)), address_(std::move(address))
{
}

NotificationService::~NotificationService()
{
    // The fake goes before the bus it is connected to, and the folder last, since it holds the
    // socket and the call log.
    end(service_);
    end(bus_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

Status NotificationService::start_service(const std::vector<std::string>& capabilities)
{
    // The fake expects the log path first and takes whatever follows as capabilities.
    std::vector<std::string> argv{std::string(ORVELLA_TEST_TOOLS_DIR) + "/fake_notifications",
                                  (folder_ / "calls.jsonl").string()};
    argv.insert(argv.end(), capabilities.begin(), capabilities.end());
    process::SpawnOptions options;
    options.set_env = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    auto service = process::Child::spawn(argv, options);
    if (!service) {
        return service.error();
    }
    // Stored before the wait, so that the destructor also ends a fake that never takes its name.
    service_ = std::move(service).value();
    // Registered once the bus knows the name.
    for (int wait = 0; wait < 200; ++wait) {
        auto owner = process::run_and_capture(
            {"/usr/bin/dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"});
        if (owner && owner.value().output.find("boolean true") != std::string::npos) {
            return Ok{};
        }
        // Reports a fake that died right away instead of using up all 200 rounds.
        if (service_->ended()) {
            return Error{"fake_notifications ended at once"};
        }
        std::this_thread::sleep_for(25ms);
    }
    return Error{"fake_notifications never took its name"};
}

std::vector<Json> NotificationService::calls() const
{
    std::vector<Json> found;
    // The fake creates this file on its first call; until then the result is empty.
    std::ifstream file(folder_ / "calls.jsonl");
    for (std::string line; std::getline(file, line);) {
        // A line that does not parse, such as one only half written, is skipped; the next read of
        // the file can pick it up.
        if (auto parsed = parse_json_text(line)) {
            found.push_back(std::move(*parsed));
        }
    }
    return found;
}

std::vector<Json> NotificationService::wait_for_notifications(std::size_t count,
                                                              std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Json> notifications;
    while (true) {
        notifications.clear();
        for (auto& call : calls()) {
            if (text_field(call, "call") == "Notify") {
                notifications.push_back(std::move(call));
            }
        }
        // The time is checked after reading, so even a timeout of 0 reads the file once.
        if (notifications.size() >= count || std::chrono::steady_clock::now() > deadline) {
            return notifications;
        }
        std::this_thread::sleep_for(25ms);
    }
}

bool NotificationService::invoke(std::uint32_t id, const std::string& key) const
{
    auto sent = process::run_and_capture(
        {"/usr/bin/dbus-send", "--bus=" + address_, "--type=signal", "/org/freedesktop/Notifications",
         "org.freedesktop.Notifications.ActionInvoked", "uint32:" + std::to_string(id), "string:" + key});
    // Exit code 0 tells that the signal was sent, not that anybody received it.
    return sent && sent.value().exit_code == 0;
}

}  // namespace orvella::test
