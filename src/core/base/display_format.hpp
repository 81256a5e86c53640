#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace orvella {

// "1h 01m" from hours on, "1m 05s" below; fractions of a second are dropped.
// Absent, negative or non-finite input gives an em dash.
std::string format_duration(std::optional<double> seconds);

// "1023 B", then KB, MB and GB with one decimal (GB is the last unit).
// Absent, negative or non-finite input gives an em dash.
std::string format_size(std::optional<double> bytes);

// `moment` in local time through strftime's `format`; nothing when the time
// cannot be broken down or the text is empty or longer than 31 bytes.
std::optional<std::string> format_local_time(std::time_t moment, const char* format);

// A start time (seconds since the epoch) as local "%Y-%m-%d %H:%M". Absent,
// 0, non-finite or past a few thousand years gives an em dash.
std::string format_started(std::optional<double> started_at);

}  // namespace orvella
