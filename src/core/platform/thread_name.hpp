#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvella::platform {

// Linux keeps at most 15 bytes of a thread's name (16 with the terminator)
// and refuses longer ones, so names are cut to that many bytes.
inline constexpr std::size_t MAX_THREAD_NAME_BYTES = 15;

// The name as the system will keep it: at most MAX_THREAD_NAME_BYTES bytes,
// cut before a UTF-8 sequence that would not fit whole.
std::string thread_name_for(std::string_view name);

// Names the calling thread (shown by top, gdb and crash reports). Best effort:
// a failure changes nothing else.
void set_current_thread_name(std::string_view name);

}  // namespace orvella::platform
