#include "core/services/settings.hpp"

#include <system_error>

#include "core/base/config.hpp"
#include "core/base/text.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/uuid.hpp"
#include "core/services/logging.hpp"

namespace orvella {
namespace {

// A folder that exists but takes no files (read-only, no permission) would
// otherwise show itself only as recordings that fail; it is refused when
// chosen. A file is made and removed, since permission bits alone miss
// read-only mounts and access lists.
Status check_writable(const std::filesystem::path& folder)
{
    auto name = uuid::make_v4();
    if (!name) {
        return name.error();
    }
    const std::filesystem::path probe = folder / (".orvella-write-check-" + name.value());
    auto made = atomic_file::create_new(probe);
    if (!made) {
        return error_from_code("Cannot write in " + folder.string(), made.error().code);
    }
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    return Ok{};
}

constexpr std::string_view RECORDINGS_DIR = "recordings_dir";
constexpr std::string_view POLL_INTERVAL = "poll_interval_seconds";
constexpr std::string_view PROXY_ENABLED = "proxy_enabled";
constexpr std::string_view PROXY_SCHEME = "proxy_scheme";
constexpr std::string_view PROXY_HOST = "proxy_host";
constexpr std::string_view PROXY_PORT = "proxy_port";
constexpr std::string_view PROXY_USERNAME = "proxy_username";
constexpr std::string_view PROXY_PASSWORD = "proxy_password";
constexpr std::string_view MAX_REQUESTS = "max_requests_per_second";
constexpr std::string_view JOIN_PARTS = "join_parts_automatically";
constexpr std::string_view MIN_FREE_SPACE = "min_free_space_mb";

std::shared_ptr<spdlog::logger> log()
{
    return logging::get_logger("settings");
}

std::filesystem::path default_path()
{
    const auto folders = config::folders_for(config::current_os(), config::home_dir(), config::process_env());
    return folders.data_dir / std::string(config::SETTINGS_FILE);
}

// `base` with every key of `overlay` set on it; keys new to `base` are
// appended in the order in which `overlay` holds them.
Json overlaid(Json base, const Json& overlay)
{
    for (const auto& item : overlay.items()) {
        base[item.key()] = item.value();
    }
    return base;
}

const Json& member(const Json& settings, std::string_view key)
{
    static const Json absent;
    const auto it = settings.find(key);
    return it == settings.end() ? absent : *it;
}

Error not_an_object(const char* what)
{
    return Error{std::string(what) + " must be a JSON object", std::make_error_code(std::errc::invalid_argument)};
}

// What settings.json holds for the password right now, read without any of
// the repairs that loading makes.
std::string password_in_file(const std::filesystem::path& path)
{
    auto text = atomic_file::read(path);
    if (!text) {
        return {};
    }
    const auto document = parse_json_text(text.value());
    return document && document->is_object() ? to_text(member(*document, PROXY_PASSWORD)) : std::string();
}

ProxySettings proxy_without_password(const Json& settings)
{
    return ProxySettings{
        .enabled = to_flag(member(settings, PROXY_ENABLED)),
        .scheme = normalise_scheme(to_text(member(settings, PROXY_SCHEME))),
        .host = to_text(member(settings, PROXY_HOST)),
        .port = to_text(member(settings, PROXY_PORT)),
        .username = to_text(member(settings, PROXY_USERNAME)),
        .password = {},
    };
}

}  // namespace

const Json& default_settings()
{
    static const Json defaults = [] {
        Json map = Json::object();
        map[RECORDINGS_DIR] = nullptr;
        map[POLL_INTERVAL] = config::DEFAULT_POLL_INTERVAL_SECONDS;
        map[PROXY_ENABLED] = false;
        map[PROXY_SCHEME] = DEFAULT_PROXY_SCHEME;
        map[PROXY_HOST] = "";
        map[PROXY_PORT] = "";
        map[PROXY_USERNAME] = "";
        map[PROXY_PASSWORD] = "";
        // Running in the background and telling the user (see notify/notify_settings).
        map["keep_running_in_tray"] = true;
        map["notify_live_started"] = true;
        map["notify_recording_saved"] = true;
        map["notify_recording_failed"] = true;
        map["notify_checks_blocked"] = true;
        map["notification_url"] = "";
        map[MAX_REQUESTS] = config::DEFAULT_MAX_REQUESTS_PER_SECOND;
        map[JOIN_PARTS] = false;
        map[MIN_FREE_SPACE] = DEFAULT_MIN_FREE_SPACE_MB;
        return map;
    }();
    return defaults;
}

// The file is the owner's alone: the notification address may hold a token.
SettingsStore::SettingsStore(std::optional<std::filesystem::path> path, std::shared_ptr<CredentialStore> credentials)
    : file_(path ? std::move(*path) : default_path(), default_settings(), atomic_file::Access::owner_only),
      vault_(std::move(credentials))
{
}

void SettingsStore::add_listener(Listener listener)
{
    const auto guard = file_.lock();
    listeners_.push_back(std::move(listener));
}

Result<Json> SettingsStore::load()
{
    const auto guard = file_.lock();
    return read_locked();
}

Result<Json> SettingsStore::save(const Json& settings)
{
    auto written = as_change([&] { return write_locked(settings); });
    if (written) {
        notify(written.value());
    }
    return written;
}

Result<Json> SettingsStore::update(const Json& changes)
{
    auto written = as_change([&] { return change_locked(changes); });
    if (written) {
        notify(written.value());
    }
    return written;
}

Result<Json> SettingsStore::as_change(const std::function<Result<Json>()>& body)
{
    Result<Json> result = Json();
    auto locked = file_.change([&]() -> Status {
        result = body();
        return Ok{};
    });
    if (!locked) {
        return locked.error();
    }
    return result;
}

void SettingsStore::set_change_lock_wait(std::chrono::milliseconds wait)
{
    file_.set_change_lock_wait(wait);
}

Result<Json> SettingsStore::read_locked()
{
    // Missing: the defaults are written. Not JSON: kept beside the file, then
    // the defaults. Not an object: reads as the defaults, replaced at the next change.
    auto stored = file_.load();
    if (!stored) {
        return stored.error();
    }
    Json settings = overlaid(default_settings(), stored.value());

    // A password written in clear by an earlier version moves to the credential store.
    const std::string legacy = to_text(member(settings, PROXY_PASSWORD));
    if (legacy.empty()) {
        return settings;
    }
    if (!vault_.move_legacy(legacy, path())) {
        return settings;
    }
    Json cleared = settings;
    cleared[PROXY_PASSWORD] = "";
    auto written = file_.change([&]() -> Status {
        // Cleared in what the file holds now: another program may have
        // changed it since the read above.
        auto now = file_.load();
        if (!now) {
            return now.error();
        }
        Json fresh = overlaid(default_settings(), now.value());
        if (to_text(member(fresh, PROXY_PASSWORD)) != legacy) {
            cleared = std::move(fresh);
            return Ok{};
        }
        fresh[PROXY_PASSWORD] = "";
        cleared = fresh;
        return file_.save(fresh);
    });
    if (!written) {
        // The store holds it now as well; the next read tries again, and
        // says so only once (reads come with every live check).
        if (!warned_legacy_rewrite_) {
            warned_legacy_rewrite_ = true;
            log()->warn("The proxy password was copied to the credential store, but {} could not be rewritten: {}",
                        path().string(), written.error().message);
        }
        return settings;
    }
    warned_legacy_rewrite_ = false;
    log()->info("The proxy password was moved from {} to the credential store", path().string());
    return cleared;
}

Result<Json> SettingsStore::write_locked(const Json& settings)
{
    if (!settings.is_object()) {
        return not_an_object("Settings");
    }
    Json result = overlaid(default_settings(), settings);
    const std::string password = to_text(member(result, PROXY_PASSWORD));
    if (!password.empty()) {
        if (auto stored = vault_.store(password); stored) {
            result[PROXY_PASSWORD] = "";
        } else if (password == password_in_file(path())) {
            // Already in the file from an earlier version: keep it rather than lose it.
        } else {
            // Never written in clear: held for this process only.
            vault_.hold_in_memory(password, stored.error());
            result[PROXY_PASSWORD] = "";
        }
    }
    if (auto written = file_.save(result); !written) {
        return written.error();
    }
    return result;
}

Result<Json> SettingsStore::change_locked(const Json& changes)
{
    if (!changes.is_object()) {
        return not_an_object("Changes");
    }
    auto current = read_locked();
    if (!current) {
        return current.error();
    }
    return write_locked(overlaid(std::move(current.value()), changes));
}

Json SettingsStore::read_for_getter()
{
    const auto guard = file_.lock();
    auto settings = read_locked();
    if (settings) {
        last_read_warning_.clear();
        return std::move(settings.value());
    }
    if (settings.error().message != last_read_warning_) {
        last_read_warning_ = settings.error().message;
        log()->warn("Settings cannot be read, the defaults apply until they can: {}", last_read_warning_);
    }
    return default_settings();
}

std::string SettingsStore::proxy_password(const Json& settings, ProxyPasswordVault::Lookup lookup, bool* unreadable)
{
    // A password that could not be moved out of the file is still the password.
    if (std::string legacy = to_text(member(settings, PROXY_PASSWORD)); !legacy.empty()) {
        return legacy;
    }
    return vault_.get(lookup, unreadable);
}

void SettingsStore::notify(const Json& written)
{
    std::vector<Listener> listeners;
    {
        const auto guard = file_.lock();
        listeners = listeners_;
    }
    for (const auto& listener : listeners) {
        try {
            listener(written);
        } catch (...) {
            // A failing listener must not undo or hide a saved change.
        }
    }
}

Result<std::filesystem::path> SettingsStore::get_recordings_dir()
{
    const Json settings = read_for_getter();
    const Json& stored = member(settings, RECORDINGS_DIR);
    // Only a text names a folder; any other value, and a blank text, means the default.
    // A NUL cannot stand in a folder name: such a hand-edited value is no name.
    if (stored.is_string() && !text::trim(stored.get_ref<const std::string&>()).empty() &&
        stored.get_ref<const std::string&>().find('\0') == std::string::npos) {
        std::error_code ec;
        auto folder = std::filesystem::absolute(expand_home(stored.get<std::string>(), config::home_dir()), ec);
        if (ec) {
            return error_from_code("Cannot resolve the recordings folder", ec);
        }
        if (auto made = config::ensure_dir(folder); !made) {
            return made.error();
        }
        return folder;
    }
    return config::get_default_recordings_dir();
}

Result<Json> SettingsStore::set_recordings_dir(const std::optional<std::filesystem::path>& path)
{
    if (!path || text::trim(path->string()).empty()) {
        return update(Json{{RECORDINGS_DIR, nullptr}});
    }
    if (path->string().find('\0') != std::string::npos) {
        return Error{"A folder name cannot contain a NUL character", std::make_error_code(std::errc::invalid_argument)};
    }
    std::error_code ec;
    auto folder = std::filesystem::absolute(expand_home(path->string(), config::home_dir()), ec);
    if (!ec) {
        folder = std::filesystem::weakly_canonical(folder, ec);
    }
    if (ec) {
        return error_from_code("Cannot resolve the folder " + path->string(), ec);
    }
    // Checked before the folder is made, so a refused name leaves nothing behind.
    if (!text::is_valid_utf8(folder.string())) {
        return Error{"The folder name " + folder.string() + " is not valid UTF-8 and cannot be saved",
                     std::make_error_code(std::errc::illegal_byte_sequence)};
    }
    if (auto made = config::ensure_dir(folder); !made) {
        return made.error();
    }
    if (auto writable = check_writable(folder); !writable) {
        return writable.error();
    }
    return update(Json{{RECORDINGS_DIR, folder.string()}});
}

int SettingsStore::get_poll_interval_seconds()
{
    return to_poll_interval(member(read_for_getter(), POLL_INTERVAL));
}

Result<Json> SettingsStore::set_poll_interval_seconds(const Json& value)
{
    return update(Json{{POLL_INTERVAL, to_poll_interval(value)}});
}

int SettingsStore::get_max_requests_per_second()
{
    return to_request_ceiling(member(read_for_getter(), MAX_REQUESTS));
}

Result<Json> SettingsStore::set_max_requests_per_second(const Json& value)
{
    return update(Json{{MAX_REQUESTS, to_request_ceiling(value)}});
}

bool SettingsStore::get_join_parts_automatically()
{
    return to_flag(member(read_for_getter(), JOIN_PARTS));
}

Result<Json> SettingsStore::set_join_parts_automatically(bool join)
{
    return update(Json{{JOIN_PARTS, join}});
}

std::int64_t SettingsStore::get_min_free_space_mb()
{
    return to_free_space_mb(member(read_for_getter(), MIN_FREE_SPACE));
}

Result<Json> SettingsStore::set_min_free_space_mb(const Json& value)
{
    return update(Json{{MIN_FREE_SPACE, to_free_space_mb(value)}});
}

ProxySettings SettingsStore::get_proxy()
{
    // The Settings screen, where the user is: a clear-text password that
    // could not be moved before is tried again.
    vault_.retry_legacy_move();
    // The credential store may take long (an unlock prompt, say): it is asked
    // after the lock is let go, so other readers and writers do not wait on it.
    const Json settings = read_for_getter();
    ProxySettings proxy = proxy_without_password(settings);
    proxy.password = proxy_password(settings, ProxyPasswordVault::Lookup::fresh, &proxy.password_unreadable);
    return proxy;
}

ProxySettings SettingsStore::get_proxy_without_password()
{
    return proxy_without_password(read_for_getter());
}

Result<Json> SettingsStore::set_proxy(const ProxySettings& proxy)
{
    const ProxySettings saved = normalised_proxy(proxy);
    const Json changes{
        {PROXY_ENABLED, saved.enabled},
        {PROXY_SCHEME, saved.scheme},
        {PROXY_HOST, saved.host},
        {PROXY_PORT, saved.port},
        {PROXY_USERNAME, saved.username},
        // A non-empty password goes to the credential store on its way to the
        // file (write_locked).
        {PROXY_PASSWORD, saved.password},
    };
    auto written = as_change([&]() -> Result<Json> {
        // Read first: a file that cannot be read fails the change before the
        // credential store is touched.
        auto current = read_locked();
        if (!current) {
            return current.error();
        }
        if (proxy.password.empty() && !proxy.password_unreadable) {
            vault_.remove();
        }
        return write_locked(overlaid(std::move(current.value()), changes));
    });
    if (written) {
        notify(written.value());
    }
    return written;
}

std::optional<std::string> SettingsStore::get_proxy_url()
{
    const Json settings = read_for_getter();
    ProxySettings proxy = proxy_without_password(settings);
    // The probe asks before every check; the credential store is asked only
    // when the address carries credentials, and never under the lock (as in
    // get_proxy).
    if (proxy_needs_password(proxy)) {
        proxy.password = proxy_password(settings, ProxyPasswordVault::Lookup::remembered);
    }
    return proxy_url_of(proxy);
}

bool SettingsStore::password_storage_unavailable() const
{
    return vault_.storage_unavailable();
}

}  // namespace orvella
