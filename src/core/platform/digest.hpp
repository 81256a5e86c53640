#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace orvella::digest {

// SHA-256 of the bytes, as 64 lower-case hexadecimal characters; an error
// when libcrypto cannot compute it.
Result<std::string> sha256_hex(std::string_view bytes);

// Compares two hexadecimal digests without regard to letter case.
bool same_digest(std::string_view a, std::string_view b);

// Cryptographically strong random bytes.
Result<std::uint64_t> random_u64();

}  // namespace orvella::digest
