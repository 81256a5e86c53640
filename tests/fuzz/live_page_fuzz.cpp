// The live page as the site (or anyone between) sends it: the state script is
// found, and its JSON read into a verdict without throwing.
#include "core/capture/live_state.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using namespace orvella;

void check_reading(std::string_view state_text)
{
    const auto reading = live_state::read_state(state_text);
    if (!reading) {
        FUZZ_CHECK(!reading.error().message.empty());
        FUZZ_CHECK(fuzz::is_utf8(reading.error().message));
        return;
    }
    const auto& value = reading.value();
    for (const auto& text : {value.stream_url, value.title}) {
        FUZZ_CHECK(!text || (!text->empty() && fuzz::is_utf8(*text)));
    }
    if (value.verdict != live_state::Verdict::Live) {
        FUZZ_CHECK(!value.stream_url && !value.title);
    }
    FUZZ_CHECK(value.verdict == live_state::Verdict::NeedsRoomInfo || value.room_id.empty());
    FUZZ_CHECK(fuzz::is_utf8(value.room_id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view page = fuzz::as_text(data, size);
    fuzz::never_throws([&] {
        const auto state = live_state::extract_state(page);
        if (state) {
            // A piece of the page right after the tag, up to the first "</script>".
            FUZZ_CHECK(state->data() >= page.data() && state->data() + state->size() <= page.data() + page.size());
            const auto offset = static_cast<std::size_t>(state->data() - page.data());
            FUZZ_CHECK(offset >= live_state::STATE_SCRIPT_TAG.size());
            FUZZ_CHECK(
                page.substr(offset - live_state::STATE_SCRIPT_TAG.size()).starts_with(live_state::STATE_SCRIPT_TAG));
            FUZZ_CHECK(state->find("</script>") == std::string_view::npos);
            FUZZ_CHECK(page.substr(offset + state->size()).starts_with("</script>"));
            check_reading(*state);
        } else {
            FUZZ_CHECK(page.find(live_state::STATE_SCRIPT_TAG) == std::string_view::npos ||
                       page.find("</script>", page.find(live_state::STATE_SCRIPT_TAG)) == std::string_view::npos);
        }
        // The state text itself, as the corpus mostly holds it.
        check_reading(page);
    });
    return 0;
}
