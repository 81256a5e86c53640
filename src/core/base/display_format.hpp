#pragma once

#include <optional>
#include <string>

namespace orvella {

// "1h 01m" from hours on, "1m 05s" below; fractions of a second are dropped.
// Absent, negative or non-finite input gives an em dash.
std::string format_duration(std::optional<double> seconds);

// "1023 B", then KB, MB and GB with one decimal (GB is the last unit).
// Absent, negative or non-finite input gives an em dash.
std::string format_size(std::optional<double> bytes);

}  // namespace orvella
