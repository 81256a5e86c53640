#pragma once

#include <string>

#include "core/services/json_store.hpp"
#include "core/services/live_parts.hpp"

namespace orvella {

// How a recording record reads wherever it is shown (the Recordings screen,
// `orvella-headless recordings`). Records may have been edited by hand; any
// value is shown somehow, never refused.

// The record's title, or "Untitled" when it is absent, empty or not text.
std::string recording_title_text(const Json& record);

// The record's username, or "?" when it is absent, empty or not text.
std::string recording_username_text(const Json& record);

// "@{username} · {duration} · {size} · {started}" (format_duration,
// format_size, format_started), then " · part {place} of {count}" when the
// live has more than one part and " · recovered" for a capture saved after
// a crash.
std::string recording_meta_text(const Json& record, PartPlace place = {});

}  // namespace orvella
