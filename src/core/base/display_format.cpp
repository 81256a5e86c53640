#include "core/base/display_format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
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
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        return std::to_string(static_cast<long long>(value)) + " B";
    }
    // Not printf: Qt switches the C library to the user's locale, whose
    // decimal separator may be a comma. This rounds the exact binary value,
    // ties to even, as any fixed-point formatting does.
    std::array<char, 400> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    if (written.ec != std::errc{}) {
        return std::string(EM_DASH);
    }
    return std::string(buffer.data(), written.ptr) + " " + units[unit];
}

std::optional<std::string> format_local_time(std::time_t moment, const char* format)
{
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &moment) != 0) {
        return std::nullopt;
    }
#else
    if (localtime_r(&moment, &local) == nullptr) {
        return std::nullopt;
    }
#endif
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    if (length == 0) {
        return std::nullopt;
    }
    return std::string(text, length);
}

std::string format_started(std::optional<double> started_at)
{
    // Beyond a few thousand years the value is no real start time.
    if (!started_at || !std::isfinite(*started_at) || *started_at == 0.0 || std::abs(*started_at) > 1.0e11) {
        return std::string(EM_DASH);
    }
    return format_local_time(static_cast<std::time_t>(*started_at), "%Y-%m-%d %H:%M").value_or(std::string(EM_DASH));
}

}  // namespace orvella
