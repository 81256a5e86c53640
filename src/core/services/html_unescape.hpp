#pragma once

#include <string>
#include <string_view>

namespace orvella {

// Replaces HTML character references (the HTML5 named ones, decimal and
// hexadecimal) by their characters, as a browser reads them in page text.
// Everything else is kept, tags included: "<b>" stays "<b>". Byte sequences
// that are not UTF-8 come back as U+FFFD.
std::string html_unescape(std::string_view text);

}  // namespace orvella
