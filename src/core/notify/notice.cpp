/*
 * Builds Notice values from monitor events and library records, and turns a Notice into the texts
 * and the JSON that are shown or posted. The makers copy the fields as they come and stamp the
 * time the caller passes in, since nothing here reads the clock. Headline and body are worked out
 * from the notice alone, and the document carries both beside the raw fields. In the switches over
 * NoticeKind the test kind breaks out to the return at the end.
 */
#include "core/notify/notice.hpp"

#include <ctime>
#include <utility>

#include "core/base/display_format.hpp"

namespace orvella {
namespace {

// An empty username gives "@?", so the sentences built around it still read as sentences.
std::string at_name(const std::string& username)
{
    return "@" + (username.empty() ? std::string("?") : username);
}

std::string title_or_untitled(const std::string& title)
{
    return title.empty() ? std::string("Untitled") : title;
}

// Epoch seconds as UTC text: 0 gives "1970-01-01T00:00:00Z". A time the platform cannot convert
// gives an empty text, which notice_document turns into null.
std::string utc_text(std::int64_t seconds)
{
    const auto when = static_cast<std::time_t>(seconds);
    std::tm utc{};
#if defined(_WIN32)
    // The two calls take their arguments in opposite order and report failure differently:
    // gmtime_s returns a nonzero error code, gmtime_r a null pointer.
    if (gmtime_s(&utc, &when) != 0) {
        return {};
    }
#else
    if (gmtime_r(&when, &utc) == nullptr) {
        return {};
    }
#endif
    char text[32];
    // A four-digit year makes 20 characters, so the buffer has room to spare. strftime returns 0
    // when the text does not fit, and the result is then empty as well.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return {text, length};
}

}  // namespace

std::string_view notice_kind_name(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::live_started:
        return "live_started";
    case NoticeKind::recording_saved:
        return "recording_saved";
    case NoticeKind::recording_failed:
        return "recording_failed";
    case NoticeKind::checks_blocked:
        return "checks_blocked";
    case NoticeKind::low_disk_space:
        return "low_disk_space";
    case NoticeKind::test:
        break;
    }
    return "test";
}

Notice notice_from_event(const MonitorEvent& event, std::int64_t now)
{
    // A new Notice has the kind test, so a new event kind needs its own case below. Without one
    // its notice would go out with the test texts, and no switch could turn it off.
    Notice notice;
    switch (event.kind) {
    // The start of a recording is what announces a live; a live that is not recorded for want of
    // disk space has its own kind below.
    case MonitorEventKind::recording_started:
        notice.kind = NoticeKind::live_started;
        break;
    case MonitorEventKind::recording_failed:
        notice.kind = NoticeKind::recording_failed;
        break;
    case MonitorEventKind::checks_blocked:
        notice.kind = NoticeKind::checks_blocked;
        break;
    case MonitorEventKind::low_disk_space:
        notice.kind = NoticeKind::low_disk_space;
        break;
    }
    notice.username = event.username;
    notice.title = event.title;
    notice.detail = event.detail;
    notice.blocked_checks = event.blocked_checks;
    notice.time = now;
    return notice;
}

Notice notice_from_recording(const Json& record, std::int64_t now)
{
    Notice notice;
    notice.kind = NoticeKind::recording_saved;
    notice.username = text_field(record, "username");
    notice.title = text_field(record, "title");
    notice.duration = number_field(record, "duration");
    // The number is cut to whole bytes. Without one the size stays absent instead of becoming 0,
    // so the document says null.
    if (const auto size = number_field(record, "file_size")) {
        notice.size = static_cast<std::int64_t>(*size);
    }
    notice.path = text_field(record, "file_path");
    notice.time = now;
    return notice;
}

Notice test_notice(std::int64_t now)
{
    Notice notice;
    notice.kind = NoticeKind::test;
    notice.time = now;
    return notice;
}

std::string notice_summary(const Notice& notice)
{
    switch (notice.kind) {
    case NoticeKind::live_started:
        return at_name(notice.username) + " is live";
    case NoticeKind::recording_saved:
        return "Recording saved";
    case NoticeKind::recording_failed:
        return "Recording failed";
    case NoticeKind::checks_blocked:
        return "Live checks blocked";
    case NoticeKind::low_disk_space:
        return "Not recording: low disk space";
    case NoticeKind::test:
        break;
    }
    return "Orvella test notification";
}

std::string notice_body(const Notice& notice)
{
    switch (notice.kind) {
    case NoticeKind::live_started:
        return "Recording started: " + title_or_untitled(notice.title);
    case NoticeKind::recording_saved: {
        // format_size is given an optional double here, so an absent size is passed on as absent
        // and not as zero bytes.
        const std::optional<double> size =
            notice.size ? std::optional<double>(static_cast<double>(*notice.size)) : std::nullopt;
        // The escaped bytes are the UTF-8 form of the middle dot. User "ana" with no title gives
        // "@ana · Untitled" on the first line; duration and size follow on the second.
        return at_name(notice.username) + " \xC2\xB7 " + title_or_untitled(notice.title) + "\n" +
               format_duration(notice.duration) + " \xC2\xB7 " + format_size(size);
    }
    case NoticeKind::recording_failed: {
        // The reason ends the sentence, so it gets a full stop only if it lacks one: "disk error"
        // becomes "disk error.", while "disk error." stays as it is.
        std::string reason = notice.detail.empty() ? std::string("nothing was captured") : notice.detail;
        if (!reason.ends_with('.')) {
            reason += '.';
        }
        return "The recording of " + at_name(notice.username) + " was not saved: " + reason;
    }
    case NoticeKind::checks_blocked:
        return "TikTok refused the last " + std::to_string(notice.blocked_checks) + " live checks of " +
               at_name(notice.username) + ", so a live stream may go unrecorded.";
    case NoticeKind::low_disk_space:
        return at_name(notice.username) + " is live but is not being recorded: " +
               (notice.detail.empty() ? std::string("the recordings folder is almost full") : notice.detail) + ".";
    case NoticeKind::test:
        break;
    }
    return "Notifications from Orvella arrive here.";
}

// The same nine keys are set for every kind, so a receiver can rely on their presence. The failure
// detail and the number of blocked checks have no key of their own; they reach the receiver only
// inside "message".
Json notice_document(const Notice& notice)
{
    Json document = Json::object();
    document["event"] = notice_kind_name(notice.kind);
    document["username"] = notice.username.empty() ? Json(nullptr) : Json(notice.username);
    document["title"] = notice.title.empty() ? Json(nullptr) : Json(notice.title);
    // Only an absent value becomes null: a duration or size of 0 is sent as 0.
    document["duration"] = notice.duration ? Json(*notice.duration) : Json(nullptr);
    document["size"] = notice.size ? Json(*notice.size) : Json(nullptr);
    document["path"] = notice.path.empty() ? Json(nullptr) : Json(notice.path);
    const std::string time = utc_text(notice.time);
    document["time"] = time.empty() ? Json(nullptr) : Json(time);
    document["summary"] = notice_summary(notice);
    document["message"] = notice_body(notice);
    return document;
}

}  // namespace orvella
