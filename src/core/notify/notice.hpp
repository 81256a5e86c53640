#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/monitor/monitor_events.hpp"
#include "core/services/json_store.hpp"

namespace orvella {

// The moments Orvella tells the user about, on the desktop and to a webhook.
enum class NoticeKind {
    live_started,      // a creator went live and recording started
    recording_saved,   // a recording was saved to the library
    recording_failed,  // a recording left nothing in the library
    checks_blocked,    // the site keeps refusing a creator's live checks
    low_disk_space,    // a creator is live but not recorded: the disk is below the free-space floor
    test,              // "Send test" in Settings
};

// "live_started", "recording_saved", "recording_failed", "checks_blocked",
// "low_disk_space", "test": the event names of the webhook document.
std::string_view notice_kind_name(NoticeKind kind);

// One notification, in plain text. Outside text (usernames, titles, paths,
// error texts) is carried as it came; whoever shows it escapes it.
struct Notice {
    NoticeKind kind = NoticeKind::test;
    std::string username{};
    std::string title{};
    std::optional<double> duration{};    // seconds
    std::optional<std::int64_t> size{};  // bytes
    std::string path{};                  // the saved MP4
    std::int64_t time = 0;               // seconds since the epoch
    std::string detail{};                // why a recording failed or did not start
    int blocked_checks = 0;
};

// From what the monitor tells, at `now`.
Notice notice_from_event(const MonitorEvent& event, std::int64_t now);
// From a recording record as the library holds it, at `now`.
Notice notice_from_recording(const Json& record, std::int64_t now);
// The test notice "Send test" posts.
Notice test_notice(std::int64_t now);

// The one-line headline and the body as a person reads them, plain text.
std::string notice_summary(const Notice& notice);
std::string notice_body(const Notice& notice);

// The webhook document: {"event", "username", "title", "duration", "size",
// "path", "time", "summary", "message"}; absent values are null, "time" is
// UTC in ISO 8601 ("2024-05-01T18:07:00Z").
Json notice_document(const Notice& notice);

}  // namespace orvella
