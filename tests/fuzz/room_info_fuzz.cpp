// The backend's room-info answer. Its stream address goes to the encoder
// later, so what is read must be whole UTF-8 text or nothing.
#include "core/capture/live_state.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvella;
    fuzz::never_throws([&] {
        const auto info = live_state::read_room_info(fuzz::as_text(data, size));
        if (!info) {
            FUZZ_CHECK(!info.error().message.empty() && fuzz::is_utf8(info.error().message));
            return;
        }
        for (const auto& text : {info.value().stream_url, info.value().title}) {
            FUZZ_CHECK(!text || (!text->empty() && fuzz::is_utf8(*text)));
        }
    });
    return 0;
}
