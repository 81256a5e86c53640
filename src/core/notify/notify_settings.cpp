/*
 * Translates between the JSON settings and the typed notification and tray choices. Reading and
 * saving both take the switch names from notice_switch_key, so they cannot drift apart. Readers
 * fall back to defaults and report no error, while the savers return the store's result. The wants
 * function answers from the struct alone and must group the kinds as notice_switch_key does.
 */
#include "core/notify/notify_settings.hpp"

#include "core/services/settings.hpp"
#include "core/services/settings_values.hpp"

namespace orvella {
namespace {

Json read_or_defaults(SettingsStore& store)
{
    auto loaded = store.load();
    return loaded ? std::move(loaded).value() : default_settings();
}

bool flag(const Json& settings, std::string_view key, bool fallback)
{
    // The fallback is for a missing key only; a value that is present, even null, is judged by
    // to_flag.
    const auto found = settings.find(key);
    return found == settings.end() ? fallback : to_flag(*found);
}

}  // namespace

std::string notice_switch_key(NoticeKind kind)
{
    if (kind == NoticeKind::test) {
        return {};
    }
    if (kind == NoticeKind::low_disk_space) {
        kind = NoticeKind::recording_failed;
    }
    // The stored key is built from the webhook event name: checks_blocked gives
    // "notify_checks_blocked". Renaming an event would therefore rename its key too, and a switch
    // the user had turned off would read as missing, which means on.
    return "notify_" + std::string(notice_kind_name(kind));
}

bool wants(const NotifySettings& settings, NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::live_started:
        return settings.live_started;
    case NoticeKind::recording_saved:
        return settings.recording_saved;
    case NoticeKind::recording_failed:
    case NoticeKind::low_disk_space:  // a live that goes unrecorded is a failed recording to the user
        return settings.recording_failed;
    case NoticeKind::checks_blocked:
        return settings.checks_blocked;
    case NoticeKind::test:
        break;
    }
    return true;
}

NotifySettings read_notify_settings(SettingsStore& store)
{
    const Json settings = read_or_defaults(store);
    NotifySettings read;
    read.live_started = flag(settings, notice_switch_key(NoticeKind::live_started), true);
    read.recording_saved = flag(settings, notice_switch_key(NoticeKind::recording_saved), true);
    read.recording_failed = flag(settings, notice_switch_key(NoticeKind::recording_failed), true);
    read.checks_blocked = flag(settings, notice_switch_key(NoticeKind::checks_blocked), true);
    const auto url = settings.find(NOTIFICATION_URL_KEY);
    // A missing address reads as empty, which the notifier takes as no webhook.
    read.url = url == settings.end() ? std::string() : to_text(*url);
    return read;
}

Result<Json> save_notify_settings(SettingsStore& store, const NotifySettings& settings)
{
    Json changes = Json::object();
    changes[notice_switch_key(NoticeKind::live_started)] = settings.live_started;
    changes[notice_switch_key(NoticeKind::recording_saved)] = settings.recording_saved;
    changes[notice_switch_key(NoticeKind::recording_failed)] = settings.recording_failed;
    changes[notice_switch_key(NoticeKind::checks_blocked)] = settings.checks_blocked;
    // An empty address is written as well, so clearing it replaces the old one.
    changes[NOTIFICATION_URL_KEY] = settings.url;
    return store.update(changes);
}

bool keep_running_in_tray(SettingsStore& store)
{
    return flag(read_or_defaults(store), KEEP_RUNNING_IN_TRAY_KEY, true);
}

Result<Json> set_keep_running_in_tray(SettingsStore& store, bool keep)
{
    Json changes = Json::object();
    changes[KEEP_RUNNING_IN_TRAY_KEY] = keep;
    return store.update(changes);
}

}  // namespace orvella
