#pragma once

#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace orvella::uuid {

// A random (version 4) UUID in canonical form: 36 characters, lower-case
// hexadecimal in groups of 8-4-4-4-12. Fails only when the system's random
// source does.
Result<std::string> make_v4();

// True for text in that canonical form with version 4 and the RFC 4122 variant.
bool is_canonical_v4(std::string_view text);

}  // namespace orvella::uuid
