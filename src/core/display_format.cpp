/*
 * Turns optional counts of seconds and bytes into short display text. Both formatters first apply
 * the same check and answer an em dash for a value that is missing, negative, infinite or NaN.
 */
#include "core/display_format.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace orvella {
namespace {

constexpr std::string_view EM_DASH = "\u2014";

bool usable(std::optional<double> value)
{
    return value && std::isfinite(*value) && *value >= 0.0;
}

}  // namespace

std::string format_duration(std::optional<double> seconds)
{
    // Past int64 the value cannot be a real duration; keep the cast defined.
    if (!usable(seconds) || *seconds >= 9.0e18) {
        return std::string(EM_DASH);
    }
    // The cast drops the fraction, and the seconds go unshown once there is an hour: 3725.9
    // becomes 3725, then "1h 02m", while 65 gives "1m 05s".
    const auto total = static_cast<std::int64_t>(*seconds);
    const auto hours = total / 3600;
    const auto minutes = (total % 3600) / 60;
    const auto secs = total % 60;
    std::array<char, 48> buffer{};
    if (hours != 0) {
        std::snprintf(buffer.data(), buffer.size(), "%lldh %02lldm", static_cast<long long>(hours),
                      static_cast<long long>(minutes));
    } else {
        std::snprintf(buffer.data(), buffer.size(), "%lldm %02llds", static_cast<long long>(minutes),
                      static_cast<long long>(secs));
    }
    return buffer.data();
}

std::string format_size(std::optional<double> bytes)
{
    if (!usable(bytes)) {
        return std::string(EM_DASH);
    }
    constexpr std::array<const char*, 4> units{"B", "KB", "MB", "GB"};
    double value = *bytes;
    std::size_t unit = 0;
    // Stops at the last unit, so 1536 gives "1.5 KB" but 2 * 1024^4 stays "2048.0 GB".
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    // %.1f rounds the exact binary value, ties to even, like any fixed-point formatting.
    std::array<char, 400> buffer{};
    if (unit == 0) {
        std::snprintf(buffer.data(), buffer.size(), "%lld B", static_cast<long long>(value));
    } else {
        // Even the largest double, divided down to GB, has about 300 digits, which the buffer
        // holds.
        std::snprintf(buffer.data(), buffer.size(), "%.1f %s", value, units[unit]);
    }
    return buffer.data();
}

}  // namespace orvella
