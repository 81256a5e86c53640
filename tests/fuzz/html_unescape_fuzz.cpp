// Stream titles with HTML character references, as the site sends them.
#include "core/services/html_unescape.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvella;
    const std::string_view raw = fuzz::as_text(data, size);
    fuzz::never_throws([&] {
        const std::string decoded = html_unescape(raw);
        FUZZ_CHECK(fuzz::is_utf8(decoded));
        // Only references change: text without "&" comes back as it was.
        if (raw.find('&') == std::string_view::npos) {
            FUZZ_CHECK(decoded == text::valid_utf8(raw));
        }
        // No reference is shorter than the characters it stands for by more
        // than this ("&lt" is one byte; the longest expansions are "&nGt;"-like).
        FUZZ_CHECK(decoded.size() <= 2 * text::valid_utf8(raw).size());
    });
    return 0;
}
