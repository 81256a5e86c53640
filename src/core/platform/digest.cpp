#include "core/platform/digest.hpp"

#include <array>
#include <cctype>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace orvella::digest {

Result<std::string> sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1) {
        return Error{"cannot compute a SHA-256 digest"};
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(std::size_t{length} * 2U);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[out[i] >> 4]);
        text.push_back(hex[out[i] & 0xF]);
    }
    return text;
}

bool same_digest(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

Result<std::uint64_t> random_u64()
{
    std::array<unsigned char, 8> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return Error{"no random bytes available"};
    }
    std::uint64_t value = 0;
    for (const unsigned char b : bytes) {
        value = (value << 8) | b;
    }
    return value;
}

}  // namespace orvella::digest
