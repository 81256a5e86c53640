#include "core/base/text.hpp"

#if !defined(_WIN32)
#include <locale.h>  // NOLINT(modernize-deprecated-headers): POSIX newlocale
#include <wctype.h>  // NOLINT(modernize-deprecated-headers): POSIX towlower_l
#endif

namespace orvella::text {
namespace {

struct CodePoint {
    char32_t value;
    std::size_t size;  // bytes taken; an invalid byte counts as one with value 0xFFFFFFFF
};

constexpr char32_t INVALID = 0xFFFFFFFF;

CodePoint decode_at(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t size = 0;
    char32_t value = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        size = 2;
        value = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0U) {
        size = 3;
        value = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0U) {
        size = 4;
        value = lead & 0x07U;
    } else {
        return {INVALID, 1};
    }
    if (pos + size > text.size()) {
        return {INVALID, 1};
    }
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0U) != 0x80U) {
            return {INVALID, 1};
        }
        value = (value << 6U) | (next & 0x3FU);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[size] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {INVALID, 1};
    }
    return {value, size};
}

void encode(char32_t value, std::string& out)
{
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0U | (value >> 6U)));
        out.push_back(static_cast<char>(0x80U | (value & 0x3FU)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0U | (value >> 12U)));
        out.push_back(static_cast<char>(0x80U | ((value >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | (value & 0x3FU)));
    } else {
        out.push_back(static_cast<char>(0xF0U | (value >> 18U)));
        out.push_back(static_cast<char>(0x80U | ((value >> 12U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | ((value >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | (value & 0x3FU)));
    }
}

// The white space that a user's paste may carry: ASCII and the Unicode spaces.
bool is_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t to_lower(char32_t c)
{
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    }
#if defined(_WIN32)
    return c;
#else
    // Unicode case mapping from the C.UTF-8 locale, whatever the process locale is.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) {
        return c;
    }
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
#endif
}

}  // namespace

std::string_view trim(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint c = decode_at(text, pos);
        if (!is_space(c.value)) {
            if (!seen) {
                begin = pos;
                seen = true;
            }
            end = pos + c.size;
        }
        pos += c.size;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

std::string lower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint c = decode_at(text, pos);
        if (c.value == INVALID) {
            out.push_back(text[pos]);
        } else {
            encode(to_lower(c.value), out);
        }
        pos += c.size;
    }
    return out;
}

std::string valid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint c = decode_at(text, pos);
        if (c.value == INVALID) {
            encode(0xFFFD, out);
        } else {
            out.append(text.substr(pos, c.size));
        }
        pos += c.size;
    }
    return out;
}

std::string escape_controls(std::string_view text)
{
    constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint c = decode_at(text, pos);
        if (c.value == INVALID) {
            encode(0xFFFD, out);
        } else if (c.value < 0x20 || c.value == 0x7F) {
            out += "\\x";
            out.push_back(hex[c.value >> 4U]);
            out.push_back(hex[c.value & 0xFU]);
        } else if (c.value >= 0x80 && c.value <= 0x9F) {
            out += "\\u00";
            out.push_back(hex[c.value >> 4U]);
            out.push_back(hex[c.value & 0xFU]);
        } else {
            out.append(text.substr(pos, c.size));
        }
        pos += c.size;
    }
    return out;
}

bool is_valid_utf8(std::string_view text)
{
    return utf8_length(text).has_value();
}

std::optional<std::size_t> utf8_length(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        const CodePoint c = decode_at(text, pos);
        if (c.value == INVALID) {
            return std::nullopt;
        }
        pos += c.size;
    }
    return count;
}

std::string percent_encode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded.push_back(ch);
        } else {
            encoded.push_back('%');
            encoded.push_back(HEX[c >> 4]);
            encoded.push_back(HEX[c & 0x0F]);
        }
    }
    return encoded;
}

std::string shorten(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes) {
        return std::string(text);
    }
    std::size_t cut = max_bytes;
    // Back to the first byte of the character that would be split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "\u2026";
}

bool is_https(std::string_view url)
{
    return lower(url.substr(0, 8)) == "https://";
}

bool is_stream_address(std::string_view url)
{
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    const auto separator = url.find("://");
    if (separator == std::string_view::npos) {
        return false;
    }
    const std::string scheme = lower(url.substr(0, separator));
    if (scheme != "http" && scheme != "https" && scheme != "rtmp" && scheme != "rtmps") {
        return false;
    }
    const std::string_view rest = url.substr(separator + 3);
    return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

}  // namespace orvella::text
