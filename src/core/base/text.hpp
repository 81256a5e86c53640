#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::text {

// `text` without leading and trailing white space: ASCII white space and the
// Unicode space characters (no-break space, ideographic space and the like)
// that a pasted name may carry.
std::string_view trim(std::string_view text);

// Lower-cased copy of UTF-8 text, with Unicode simple case mapping where the
// system provides it (ASCII otherwise). Bytes that are not valid UTF-8 are
// kept unchanged.
std::string lower(std::string_view text);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD,
// as the JSON writer would store it.
std::string valid_utf8(std::string_view text);

// `text` made safe to print on a terminal: every control character (C0,
// DEL, C1) as "\x1b" or "\u0085", bytes that are not UTF-8 as U+FFFD. A
// title or a name can then neither move the cursor nor draw a line of its own.
std::string escape_controls(std::string_view text);

// Whether `text` is strict UTF-8 (no overlong forms, surrogates or code
// points beyond U+10FFFF), so that it can be stored in JSON unchanged.
bool is_valid_utf8(std::string_view text);

// The number of characters of strict UTF-8 text; absent when it is not UTF-8.
std::optional<std::size_t> utf8_length(std::string_view text);

// RFC 3986: every byte outside A-Z a-z 0-9 - . _ ~ as "%" and two upper-case
// hex digits, so the text can stand in a URL's path, query or user info.
std::string percent_encode(std::string_view text);

// `text` cut to at most `max_bytes` bytes followed by "…" when it is longer,
// never inside a UTF-8 character.
std::string shorten(std::string_view text, std::size_t max_bytes);

// True when `url` begins with "https://", the scheme in any case.
bool is_https(std::string_view url);

// True for an absolute http, https, rtmp or rtmps address (scheme in any
// case) with a host, and no control characters or spaces anywhere. Stream
// addresses come from outside and go to the encoder as its input; this keeps
// them from naming a local file, another protocol, or smuggling a header line.
bool is_stream_address(std::string_view url);

}  // namespace orvella::text
