// What a user types or pastes as a creator: the username taken from it, and
// the profile address built from that.
#include <algorithm>

#include "core/base/config.hpp"
#include "core/capture/tiktok.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

bool is_url_safe(std::string_view text)
{
    for (const char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
        if (!unreserved) {
            return false;
        }
    }
    return true;
}

void check_profile_url(std::string_view name)
{
    using namespace orvella;
    const auto url = creator_profile_url(name);
    const std::string prefix = config::web_base_url() + "/@";
    if (!url) {
        // Only a name that is blank or "@" after trimming has no page.
        const auto rest = text::trim(name);
        FUZZ_CHECK(rest.find_first_not_of('@') == std::string_view::npos);
        return;
    }
    FUZZ_CHECK(url->starts_with(prefix) && url->size() > prefix.size());
    FUZZ_CHECK(is_url_safe(std::string_view(*url).substr(prefix.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvella;
    const std::string_view raw = fuzz::as_text(data, size);
    fuzz::never_throws([&] {
        const auto name = parse_creator_input(raw);
        const std::string_view trimmed = text::trim(raw);
        const bool plain = trimmed.find("://") == std::string_view::npos && !trimmed.starts_with("www.");
        if (plain) {
            // A plain name is nothing only when it is "@"s followed by "/"s.
            const auto rest = trimmed.substr(std::min(trimmed.find_first_not_of('@'), trimmed.size()));
            FUZZ_CHECK(name.has_value() == (rest.find_first_not_of('/') != std::string_view::npos));
        }
        if (name) {
            // Always a non-empty piece of what was given; a name from a URL
            // never keeps a leading "@".
            FUZZ_CHECK(!name->empty());
            FUZZ_CHECK(raw.find(*name) != std::string_view::npos);
            FUZZ_CHECK(plain || name->front() != '@');
            check_profile_url(*name);
        }
        check_profile_url(raw);
        // What may be added is always one of the site's possible usernames.
        if (const auto username = creator_username(raw)) {
            const std::string& added = username.value();
            FUZZ_CHECK(!added.empty() && added.size() <= 24);
            FUZZ_CHECK(std::all_of(added.begin(), added.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '.';
            }));
            FUZZ_CHECK(raw.find(added) != std::string_view::npos);
        }
    });
    return 0;
}
