// The video site's own room-information answer. Its stream address goes to
// the encoder later, so what is read must be whole UTF-8 text or nothing, and
// only an answer that is too large, not JSON or not an object is an error.
#include "core/capture/live_state.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvella;
    const std::string_view body = fuzz::as_text(data, size);
    fuzz::never_throws([&] {
        const auto room = live_state::read_webcast_room_info(body);
        if (!room) {
            FUZZ_CHECK(!room.error().message.empty() && fuzz::is_utf8(room.error().message));
            return;
        }
        FUZZ_CHECK(size <= live_state::MAX_WEBCAST_ANSWER_BYTES);
        for (const auto& text : {room.value().stream_url, room.value().title}) {
            FUZZ_CHECK(!text || (!text->empty() && fuzz::is_utf8(*text)));
        }
    });
    return 0;
}
