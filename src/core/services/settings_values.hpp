#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/json_store.hpp"

namespace orvella {

// The conversions that turn whatever settings.json holds into values the rest
// of the system can use. None of them throws.

// A JSON integer as is, a fraction truncated toward zero, a text holding a
// whole decimal number (white space around it allowed), true and false as 1
// and 0. Absent for anything else, and for numbers beyond 64 bits.
std::optional<std::int64_t> to_whole_number(const Json& value);

// The number when it is one of POLL_INTERVAL_OPTIONS, else the default (60).
int to_poll_interval(const Json& value);

// The number when it is a whole number from MIN_REQUESTS_PER_SECOND to
// MAX_REQUESTS_PER_SECOND (converted as above), else the default (5).
int to_request_ceiling(const Json& value);

// Text form of a stored value: a string as is, a number in decimal, "" for
// null, false, 0, arrays and objects, "true" for true.
std::string to_text(const Json& value);

// false, null, 0, "", [] and {} are false; everything else is true.
bool to_flag(const Json& value);

// Replaces a leading "~" (alone or before a separator) by `home`.
std::filesystem::path expand_home(const std::string& text, const std::filesystem::path& home);

}  // namespace orvella
