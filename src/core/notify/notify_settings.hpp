#pragma once

#include <string>

#include "core/base/result.hpp"
#include "core/notify/notice.hpp"
#include "core/services/json_store.hpp"

namespace orvella {

class SettingsStore;

// The settings.json keys that follow the eight of the live checks: the
// window's close box, the notification switches and the notification address.
inline constexpr std::string_view KEEP_RUNNING_IN_TRAY_KEY = "keep_running_in_tray";
inline constexpr std::string_view NOTIFICATION_URL_KEY = "notification_url";

// "notify_live_started", "notify_recording_saved", ...; empty for the test notice,
// which no switch turns off. Low disk space goes with "notify_recording_failed".
std::string notice_switch_key(NoticeKind kind);

// What to tell and where. Every switch is on and no address is set by default.
struct NotifySettings {
    bool live_started = true;
    bool recording_saved = true;
    bool recording_failed = true;
    bool checks_blocked = true;
    std::string url{};  // the webhook; empty: none

    friend bool operator==(const NotifySettings&, const NotifySettings&) = default;
};

// Whether `kind` is switched on; the test notice always is.
bool wants(const NotifySettings& settings, NoticeKind kind);

// Read with JSON truthiness for the switches and text for the address; the
// defaults when settings.json cannot be read.
NotifySettings read_notify_settings(SettingsStore& store);
// Stores all five values in one change.
Result<Json> save_notify_settings(SettingsStore& store, const NotifySettings& settings);

// Whether closing the window leaves Orvella running in the tray (where there
// is one); true unless switched off.
bool keep_running_in_tray(SettingsStore& store);
Result<Json> set_keep_running_in_tray(SettingsStore& store, bool keep);

}  // namespace orvella
