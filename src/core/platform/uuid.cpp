/*
 * Makes random version 4 UUIDs with OpenSSL's generator and checks text for the same form. Both
 * sides share one layout, so a change to the dashes, letter case or fixed bits in one must be
 * matched in the other.
 */
#include "core/platform/uuid.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include <openssl/err.h>
#include <openssl/rand.h>

namespace orvella::uuid {
namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

bool is_lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

Result<std::string> make_v4()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        const unsigned long code = ERR_get_error();
        std::array<char, 256> text{};
        ERR_error_string_n(code, text.data(), text.size());
        return Error{std::string("Cannot make a random identifier: ") + text.data(), {}};
    }
    // Keeps the low four random bits: 0xff becomes 0x4f.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0fU) | 0x40U);  // version 4
    // Fixes the top two bits: 0xff becomes 0xbf, so the first digit is 8, 9, a or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3fU) | 0x80U);  // RFC 4122 variant

    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(HEX_DIGITS[bytes[i] >> 4U]);
        out.push_back(HEX_DIGITS[bytes[i] & 0x0fU]);
    }
    return out;
}

bool is_canonical_v4(std::string_view text)
{
    // Checked first, so the fixed positions read below are in range.
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_here ? text[i] != '-' : !is_lower_hex(text[i])) {
            return false;
        }
    }
    // Position 19 is the high digit of byte 8, after 16 digits and three dashes; position 14 is
    // that of byte 6.
    const char variant = text[19];
    return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace orvella::uuid
