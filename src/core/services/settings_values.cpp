/*
 * Converts loosely typed JSON values into the numbers, texts, flags and paths that settings need,
 * with a default, an empty value or no value for unusable input. The interval and request-rate
 * conversions both go through to_whole_number, which hands strings to parse_whole_number. to_text
 * relies on to_flag to decide which numbers become empty. No state is shared, so the order of
 * calls does not matter.
 */
#include "core/services/settings_values.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/base/config.hpp"
#include "core/base/text.hpp"

namespace orvella {
namespace {

// Takes the whole trimmed text or nothing: " +60 " gives 60, while "60s" and "1.5" give no value.
std::optional<std::int64_t> parse_whole_number(std::string_view text)
{
    std::string_view digits = text::trim(text);
    // from_chars takes "-" but not "+".
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        // Without this test "+-5" would lose its plus and then be read as -5.
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars succeeds on a leading number and stops at the first character it cannot use, so
    // the end comparison is what rejects "60s". Overflow arrives as an error.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

std::optional<std::int64_t> to_whole_number(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // A larger value would turn negative in the cast: 2^63 would become -2^63.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    case Json::value_t::number_float: {
        // 2.9 becomes 2 and -0.5 becomes 0. The text "2.9" gets no such truncation and is
        // rejected.
        const double number = std::trunc(value.get<double>());
        // Beyond this range the cast would be undefined; no interval is that large.
        if (!std::isfinite(number) || std::fabs(number) > 9.0e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    case Json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case Json::value_t::string:
        return parse_whole_number(value.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

int to_poll_interval(const Json& value)
{
    const auto number = to_whole_number(value);
    if (number) {
        // Exact matches only: a number between two options gives the default, not the nearest
        // option.
        for (const auto& [seconds, label] : config::POLL_INTERVAL_OPTIONS) {
            if (*number == seconds) {
                return seconds;
            }
        }
    }
    return config::DEFAULT_POLL_INTERVAL_SECONDS;
}

int to_request_ceiling(const Json& value)
{
    const auto number = to_whole_number(value);
    // The range is tested on the 64-bit number, before narrowing, so a huge value cannot wrap into
    // the range.
    if (number && *number >= config::MIN_REQUESTS_PER_SECOND && *number <= config::MAX_REQUESTS_PER_SECOND) {
        return static_cast<int>(*number);
    }
    return config::DEFAULT_MAX_REQUESTS_PER_SECOND;
}

std::string to_text(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return value.get<std::string>();
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // A port stored as the number 8080 reads as "8080", but 0 and 0.0 read as empty text.
        return to_flag(value) ? value.dump() : "";
    default:
        return "";
    }
}

bool to_flag(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    // empty() counts a string as one value, never as empty.
    case Json::value_t::string:
        // The content is not interpreted: the strings "false" and "0" both count as true.
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !value.empty();
    }
    return false;
}

std::filesystem::path expand_home(const std::string& text, const std::filesystem::path& home)
{
    if (text.empty() || text.front() != '~') {
        return text;
    }
#if defined(_WIN32)
    constexpr std::string_view separators = "/\\";
#else
    constexpr std::string_view separators = "/";
#endif
    if (text.size() > 1 && separators.find(text[1]) == std::string_view::npos) {
        // "~name" names another user's home; taken literally.
        return text;
    }
    // Joined as text below home: "~//x" must not become "/x", nor "~/D:x"
    // (on Windows) the drive-relative "D:x".
    const auto rest = text.find_first_not_of(separators, 1);
    // "~" alone, or followed only by separators, is the home folder itself.
    if (rest == std::string::npos) {
        return home;
    }
    // The empty component leaves a trailing separator, and += then appends plain text. With home
    // /home/u, "~//x" gives /home/u/x, whereas operator/ would let an absolute right side replace
    // home.
    std::filesystem::path joined = home / "";
    joined += std::filesystem::path(text.substr(rest)).native();
    return joined;
}

}  // namespace orvella
