#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/services/credentials.hpp"
#include "core/services/json_store.hpp"
#include "core/services/settings_values.hpp"

namespace orvella {

// The credential store entry that holds the proxy password.
inline constexpr std::string_view PROXY_PASSWORD_ACCOUNT = "proxy_password";

// The known keys of settings.json with their defaults, in file order.
const Json& default_settings();

// The user's settings in settings.json. Every read parses the file, so a
// change saved on one thread reaches the others at their next read. The
// proxy password lives in the credential store, never in the file.
//
// A settings.json that exists but cannot be read (permission, I/O error, a
// folder in its place) is never replaced: `load` and every change fail with
// the OS error, while the typed getters, whose callers cannot stop to ask,
// work on the defaults without writing and log a warning.
//
// Every operation may be called from any thread.
class SettingsStore final {
public:
    using Listener = std::function<void(const Json& settings)>;

    // `path` defaults to settings.json in the data folder, `credentials` to
    // the platform's credential store.
    explicit SettingsStore(std::optional<std::filesystem::path> path = std::nullopt,
                           std::shared_ptr<CredentialStore> credentials = nullptr);

    // Called on the writing thread after every save or update, outside the lock.
    void add_listener(Listener listener);

    // The defaults overlaid with the file's content, values as stored.
    Result<Json> load();
    // Replaces all settings: the defaults overlaid with `settings` (an object).
    Result<Json> save(const Json& settings);
    // Changes the keys of `changes` (an object) and keeps the rest.
    Result<Json> update(const Json& changes);

    // The configured recordings folder, or the default one; created.
    Result<std::filesystem::path> get_recordings_dir();
    // Absent or blank: back to the default folder. Otherwise the folder is
    // made absolute, resolved and created before it is stored.
    Result<Json> set_recordings_dir(const std::optional<std::filesystem::path>& path);

    // Always one of POLL_INTERVAL_OPTIONS.
    int get_poll_interval_seconds();
    // Anything that is not a valid interval stores the default.
    Result<Json> set_poll_interval_seconds(const Json& value);

    ProxySettings get_proxy();
    // The same without asking the credential store, which may prompt the
    // user: the password is left empty.
    ProxySettings get_proxy_without_password();
    // Normalises the record, puts the password into the credential store (or
    // removes the entry when it is empty) and stores the rest.
    Result<Json> set_proxy(const ProxySettings& proxy);
    std::optional<std::string> get_proxy_url();

    // True when the last `set_proxy` could not reach the credential store: its
    // password is then kept in memory only, until the process ends.
    [[nodiscard]] bool password_storage_unavailable() const;

    [[nodiscard]] const std::filesystem::path& path() const { return file_.path(); }

private:
    Result<Json> read_locked();
    Result<Json> write_locked(const Json& settings);
    Result<Json> change_locked(const Json& changes);
    // The file's settings for a typed getter: the defaults when it cannot be read.
    Json read_for_getter();
    // How the credential store is asked for the proxy password.
    enum class Lookup {
        // The answer of an earlier lookup serves while this process has not
        // changed the entry: the live checks ask before every request, and a
        // locked keyring would prompt each time, a declined prompt included.
        remembered,
        // Asked again, and remembered: for the Settings screen, where the
        // user is looking, and where a keyring unlocked since is noticed.
        fresh,
    };
    // Called without the lock: the credential store may wait on the user.
    std::string proxy_password(const Json& settings, Lookup lookup, bool* unreadable = nullptr);
    // Runs a change of the credential store's entry. Counted before and
    // after: a lookup that overlaps the change is remembered under a count
    // that is out of date once the change is done, so it is asked again.
    template <typename Change> Status change_entry(Change&& change)
    {
        ++entry_changes_;
        Status done = std::forward<Change>(change)();
        ++entry_changes_;
        return done;
    }
    // The password of the last set_proxy when the credential store could not
    // take it; an empty entry hides an old one that could not be removed.
    void hold_in_memory(std::string_view password);
    void stored_persistently();
    void notify(const Json& written);

    JsonStore file_;
    std::shared_ptr<CredentialStore> credentials_;
    std::vector<Listener> listeners_;
    // Stands in for the credential store while it cannot be reached.
    MemoryCredentialStore in_memory_;
    bool storage_unavailable_ = false;
    // Throttle repeated warnings: readers poll, and a lasting fault would fill the log.
    std::string last_read_warning_;
    bool warned_legacy_move_ = false;
    bool legacy_move_failed_ = false;  // tried again by get_proxy only
    bool warned_legacy_rewrite_ = false;
    std::atomic<bool> warned_lookup_{false};
    // One lookup at a time, so that simultaneous ones raise a single prompt.
    std::mutex lookup_mutex_;
    std::atomic<std::uint64_t> entry_changes_{0};
    struct RememberedPassword {
        std::uint64_t entry_changes;  // entry_changes_ when it was looked up
        std::optional<std::string> password;
    };
    std::optional<RememberedPassword> remembered_password_;  // under lookup_mutex_
};

// The one store of the process, over settings.json in the data folder. The
// first call creates the data folder; it fails with the OS error when that
// cannot be done, and a later call tries again.
Result<std::shared_ptr<SettingsStore>> get_settings_store();

// `get_recordings_dir` of the process-wide store.
Result<std::filesystem::path> get_recordings_save_path();

// The recordings folder in use, resolved afresh and created at every call.
Result<std::filesystem::path> get_recordings_dir();

// The proxy address for the live checks; absent when no proxy applies or on any failure.
std::optional<std::string> get_proxy_url();

}  // namespace orvella
