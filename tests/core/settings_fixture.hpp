/*
 * Gives the settings tests a SettingsStore on a settings.json in a temporary home, together with
 * an in-memory credential store that can be made unreachable. A test prepares the file or the
 * vault, calls the store, and then compares the file, the vault's entry and the captured log
 * lines. The store and the fixture share the vault, so a test can cut it off or change its entry
 * between two calls.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/services/credentials.hpp"
#include "core/services/settings.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace orvella {

// GoogleTest finds this by argument-dependent lookup, so it belongs in the namespace of
// ProxySettings. The password is shown only as "empty" or "set", which keeps its text out of
// failure messages.
inline void PrintTo(const ProxySettings& p, std::ostream* os)
{
    *os << "{enabled=" << p.enabled << " scheme=" << p.scheme << " host='" << p.host << "' port='" << p.port
        << "' username='" << p.username << "' password=" << (p.password.empty() ? "empty" : "set") << "}";
}

}  // namespace orvella

namespace orvella::settings_test {

// settings.json as the first read writes it.
inline constexpr const char* DEFAULT_TEXT = "{\n"
                                            "  \"recordings_dir\": null,\n"
                                            "  \"poll_interval_seconds\": 60,\n"
                                            "  \"proxy_enabled\": false,\n"
                                            "  \"proxy_scheme\": \"http\",\n"
                                            "  \"proxy_host\": \"\",\n"
                                            "  \"proxy_port\": \"\",\n"
                                            "  \"proxy_username\": \"\",\n"
                                            "  \"proxy_password\": \"\",\n"
                                            "  \"keep_running_in_tray\": true,\n"
                                            "  \"notify_live_started\": true,\n"
                                            "  \"notify_recording_saved\": true,\n"
                                            "  \"notify_recording_failed\": true,\n"
                                            "  \"notify_checks_blocked\": true,\n"
                                            "  \"notification_url\": \"\",\n"
                                            "  \"max_requests_per_second\": 5\n"
                                            "}";

// A credential store that can be cut off, like a Secret Service that is not
// running or refuses the entry.
class SwitchableCredentials final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view account) override
    {
        // Counted before the reachability test, so a failed lookup counts too: two reads while cut
        // off give 2.
        ++lookups;
        if (!reachable) {
            return unreachable();
        }
        return entries_.get(account);
    }
    Status set(std::string_view account, std::string_view secret) override
    {
        // Fails before touching the entry, so an older password survives a refused save.
        if (!reachable) {
            return unreachable();
        }
        return entries_.set(account, secret);
    }
    Status remove(std::string_view account) override
    {
        // A refused removal likewise leaves the entry in place, to be found again once the store
        // is reachable.
        if (!reachable) {
            return unreachable();
        }
        return entries_.remove(account);
    }

    // What the store holds, whether reachable or not.
    std::optional<std::string> held() { return entries_.get(PROXY_PASSWORD_ACCOUNT).value(); }

    // Changes the entry behind the application's back, as a keyring that
    // was locked at the last lookup and is open now.
    void put(const std::string& secret) { (void)entries_.set(PROXY_PASSWORD_ACCOUNT, secret); }

    std::atomic<bool> reachable{true};
    // Counts get() calls only; held() and put() go straight to the entries and leave it alone.
    // Tests reset it after their setup.
    std::atomic<int> lookups{0};

private:
    static Error unreachable()
    {
        return Error{"Secret Service: cannot connect", std::make_error_code(std::errc::host_unreachable)};
    }
    // Keeps its content while unreachable, so switching back brings the earlier entry into view.
    MemoryCredentialStore entries_;
};

class SettingsTest : public ::testing::Test {
protected:
    [[nodiscard]] std::filesystem::path file() const { return home.data_dir() / "settings.json"; }
    // Bypasses the store, as a file left by an earlier run would.
    void write_settings(const std::string& text) const { test::write_file(file(), text); }
    [[nodiscard]] std::string file_text() const { return test::read_file(file()); }
    [[nodiscard]] Json file_json() const { return Json::parse(file_text()); }

    // Declared first because the initialiser of the store calls file(), which reads this member;
    // the vault must precede the store for the same reason.
    test::TempHome home;
    std::shared_ptr<SwitchableCredentials> vault = std::make_shared<SwitchableCredentials>();
    SettingsStore store{file(), vault};
};

// Whether any captured log message contains `text`.
inline bool logged(const test::LogCapture& logs, const std::string& text)
{
    // Searches message by message, so a text split over two log lines is not found.
    for (const auto& line : logs.lines()) {
        if (line.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline ProxySettings proxy(bool enabled, const char* scheme, const char* host, const char* port, const char* username,
                           const char* password)
{
    // Values go in by position and unchanged, so tests can pass untrimmed text or an unknown
    // scheme. The five strings share one type: swapping two of them still compiles.
    return ProxySettings{enabled, scheme, host, port, username, password};
}

}  // namespace orvella::settings_test
