#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/platform/process.hpp"
#include "core/services/json_store.hpp"

namespace orvella::test {

// A private D-Bus session bus (its own dbus-daemon) with the fake desktop
// notification service on it (tests/support/qt_tools/fake_notifications),
// which notes every call it gets. Nothing of the machine's own session is
// touched. Both programs end with the object.
class NotificationService final {
public:
    // `capabilities` empty: the fake's defaults (body, body-markup, actions).
    static Result<std::unique_ptr<NotificationService>> start(const std::vector<std::string>& capabilities = {});
    // A bus with nobody on it who shows notifications.
    static Result<std::unique_ptr<NotificationService>> start_without_service();
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // "unix:path=…", for DBUS_SESSION_BUS_ADDRESS or QDBusConnection::connectToBus.
    [[nodiscard]] const std::string& address() const { return address_; }

    // Every call so far, in order: {"call": "Notify", "id", "summary", "body", "actions", ...}.
    [[nodiscard]] std::vector<Json> calls() const;
    // The Notify calls, once there are at least `count` of them (or all there are after `timeout`).
    std::vector<Json> wait_for_notifications(std::size_t count,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Emits ActionInvoked(id, key) on the bus as the service would (with gdbus).
    bool invoke(std::uint32_t id, const std::string& key = "default") const;

private:
    NotificationService(std::filesystem::path folder, std::unique_ptr<process::Child> bus, std::string address);
    Status start_service(const std::vector<std::string>& capabilities);

    std::filesystem::path folder_;
    std::unique_ptr<process::Child> bus_;
    std::unique_ptr<process::Child> service_;
    std::string address_;
};

}  // namespace orvella::test
