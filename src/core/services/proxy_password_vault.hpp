#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"
#include "core/services/credentials.hpp"

namespace orvella {

// The credential store entry that holds the proxy password.
inline constexpr std::string_view PROXY_PASSWORD_ACCOUNT = "proxy_password";

// The proxy password in the credential store, as the settings store keeps it:
// - the last answer of the store is remembered for the live checks, which ask
//   before every request, until this process changes the entry: a locked
//   keyring then prompts once, and a declined prompt is not repeated;
// - lookups are one at a time, so checks that ask together raise one prompt;
// - a password the store cannot take is held in memory until the process
//   ends, and stands in for the store's entry meanwhile;
// - a clear-text password left in settings.json by an earlier version is
//   moved into the store, and after a failed move not tried again until
//   `retry_legacy_move`.
//
// Every operation may be called from any thread. The store may wait on the
// user (an unlock prompt), so callers never hold a lock of their own around
// `get`.
class ProxyPasswordVault final {
public:
    enum class Lookup {
        // The answer of an earlier lookup serves while this process has not
        // changed the entry; only a failed lookup is asked again.
        remembered,
        // Asked again, and remembered: for the Settings screen, where the
        // user is looking, and where a keyring unlocked since is noticed.
        fresh,
    };

    explicit ProxyPasswordVault(std::shared_ptr<CredentialStore> credentials);

    // The saved password: the one held in memory, else the store's entry (""
    // when there is none). When the store cannot be read the answer is "",
    // `unreadable` (when given) is set, and the lookup is not remembered.
    std::string get(Lookup lookup, bool* unreadable = nullptr);

    // Puts `password` into the store; once it is there, a password held in
    // memory is dropped.
    Status store(std::string_view password);
    // After `store` failed with `why`: keeps `password` for this process only
    // and says so in the log. It is never written anywhere.
    void hold_in_memory(std::string_view password, const Error& why);
    // Removes the entry. When the store cannot, an empty password held in
    // memory keeps this process from using the old entry.
    void remove();

    // True while a password is held in memory because the store could not
    // take (or remove) it.
    [[nodiscard]] bool storage_unavailable() const { return storage_unavailable_; }

    // Moves a clear-text password found in `file` into the store; true when
    // the store holds it now. After a failed move (warned about once) this
    // does nothing until `retry_legacy_move`, since a locked keyring would
    // prompt at every read.
    bool move_legacy(std::string_view password, const std::filesystem::path& file);
    void retry_legacy_move() { legacy_move_failed_ = false; }

private:
    // Runs a change of the store's entry. Counted before and after: a lookup
    // that overlaps the change is remembered under a count that is out of date
    // once the change is done, so it is asked again.
    template <typename Change> Status change_entry(Change&& change)
    {
        ++entry_changes_;
        Status done = std::forward<Change>(change)();
        ++entry_changes_;
        return done;
    }
    void hold(std::string_view password);
    void stored_persistently();

    std::shared_ptr<CredentialStore> credentials_;
    // Stands in for the store while it cannot be reached.
    MemoryCredentialStore in_memory_;
    std::atomic<bool> storage_unavailable_{false};
    std::atomic<bool> legacy_move_failed_{false};
    // Throttle repeated warnings: the live checks ask at every request, and a
    // lasting fault would fill the log.
    std::atomic<bool> warned_legacy_move_{false};
    std::atomic<bool> warned_lookup_{false};
    // One lookup at a time, so that simultaneous ones raise a single prompt.
    std::mutex lookup_mutex_;
    std::atomic<std::uint64_t> entry_changes_{0};
    struct RememberedPassword {
        std::uint64_t entry_changes;  // entry_changes_ when it was looked up
        std::optional<std::string> password;
    };
    std::optional<RememberedPassword> remembered_;  // under lookup_mutex_
};

}  // namespace orvella
