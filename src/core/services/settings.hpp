#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/proxy.hpp"
#include "core/base/result.hpp"
#include "core/services/credentials.hpp"
#include "core/services/json_store.hpp"
#include "core/services/proxy_password_vault.hpp"
#include "core/services/settings_values.hpp"

namespace orvella {

// The known keys of settings.json with their defaults, in file order.
const Json& default_settings();

// The user's settings in settings.json. Every read parses the file, so a
// change saved on one thread reaches the others at their next read. The
// proxy password lives in the credential store (see ProxyPasswordVault),
// never in the file.
//
// A settings.json that exists but cannot be read (permission, I/O error, a
// folder in its place) is never replaced: `load` and every change fail with
// the OS error, while the typed getters, whose callers cannot stop to ask,
// work on the defaults without writing and log a warning.
//
// Every change (save, update, the typed setters) holds the file's locks from
// its read to its write, so that changes made at the same time by the
// desktop application, the service and a command never lose each other.
//
// Every operation may be called from any thread.
class SettingsStore final {
public:
    using Listener = std::function<void(const Json& settings)>;

    // `path` defaults to settings.json in the data folder, `credentials` to
    // the platform's credential store under the application's name.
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

    // The ceiling on requests per second to the video site: always from
    // MIN_REQUESTS_PER_SECOND to MAX_REQUESTS_PER_SECOND.
    int get_max_requests_per_second();
    // Anything outside that range, or not a whole number, stores the default.
    Result<Json> set_max_requests_per_second(const Json& value);
    // Whether the parts of a live are joined into one file once it ends.
    bool get_join_parts_automatically();
    Result<Json> set_join_parts_automatically(bool join);

    // The free space (MB) below which no new recording starts; see
    // to_free_space_mb for what is accepted.
    std::int64_t get_min_free_space_mb();
    Result<Json> set_min_free_space_mb(const Json& value);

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
    // How long a change waits for another process's change of settings.json
    // (CHANGE_LOCK_WAIT unless set); tests shorten it.
    void set_change_lock_wait(std::chrono::milliseconds wait);

private:
    // Runs `body` as one change of the file: under the in-process lock and
    // the advisory lock that keeps other processes' changes out.
    Result<Json> as_change(const std::function<Result<Json>()>& body);
    Result<Json> read_locked();
    Result<Json> write_locked(const Json& settings);
    Result<Json> change_locked(const Json& changes);
    // The file's settings for a typed getter: the defaults when it cannot be read.
    Json read_for_getter();
    // Called without the lock: the credential store may wait on the user.
    std::string proxy_password(const Json& settings, ProxyPasswordVault::Lookup lookup, bool* unreadable = nullptr);
    void notify(const Json& written);

    JsonStore file_;
    ProxyPasswordVault vault_;
    std::vector<Listener> listeners_;
    // Throttle repeated warnings: readers poll, and a lasting fault would fill the log.
    std::string last_read_warning_;
    bool warned_legacy_rewrite_ = false;
};

}  // namespace orvella
