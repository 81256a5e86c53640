#pragma once

#include <string>

#include "core/services/json_store.hpp"

namespace orvella {

// How a recording record reads wherever it is shown (the Recordings screen,
// `orvella-headless recordings`). Records may have been edited by hand; any
// value is shown somehow, never refused.

// The record's title, or "Untitled" when it is absent, empty or not text.
std::string recording_title_text(const Json& record);

// The record's username, or "?" when it is absent, empty or not text.
std::string recording_username_text(const Json& record);

// "@{username} · {duration} · {size} · {started}" (format_duration,
// format_size, format_started), then " · part {n} of {parts_in_live}" when
// the live has more than one part and " · recovered" for a capture saved
// after a crash.
std::string recording_meta_text(const Json& record, int parts_in_live = 1);

}  // namespace orvella
