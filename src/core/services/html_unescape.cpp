#include "core/services/html_unescape.hpp"

#include <gumbo.h>

#include "core/base/text.hpp"

namespace orvella {
namespace {

// Gumbo's tokenizer carries the full HTML5 reference table and the numeric
// rules (windows-1252 remapping, U+FFFD for invalid code points); its text
// nodes give the decoded characters.
void collect_text(const GumboNode* node, std::string& out)
{
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        out += node->v.text.text;
        return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        const GumboVector& children = node->v.element.children;
        for (unsigned int i = 0; i < children.length; ++i) {
            collect_text(static_cast<const GumboNode*>(children.data[i]), out);
        }
        return;
    }
    default:
        return;
    }
}

// One reference as the run matched below, decoded with the parser's rules.
std::string decode_reference(std::string_view reference)
{
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, reference.data(), reference.size());
    if (output == nullptr) {
        return std::string(reference);
    }
    std::string result;
    collect_text(output->root, result);
    gumbo_destroy_output(&options, output);
    return result;
}

bool is_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the reference that starts with the "&" at `at`: "&#" digits,
// "&#x" hex digits, or a name of letters and digits (the longest name in
// the table has 32), each with an optional ";". Zero when none starts here.
std::size_t reference_length(std::string_view text, std::size_t at)
{
    std::size_t end = at + 1;
    if (end < text.size() && text[end] == '#') {
        ++end;
        bool hex = false;
        if (end < text.size() && (text[end] == 'x' || text[end] == 'X')) {
            hex = true;
            ++end;
        }
        const std::size_t digits = end;
        while (end < text.size() && (hex ? is_hex(text[end]) : (text[end] >= '0' && text[end] <= '9'))) {
            ++end;
        }
        if (end == digits) {
            return 0;
        }
    } else {
        while (end < text.size() && end - at <= 32 && is_alnum(text[end])) {
            ++end;
        }
        if (end == at + 1) {
            return 0;
        }
    }
    if (end < text.size() && text[end] == ';') {
        ++end;
    }
    return end - at;
}

// Whether a numeric reference ("&#…" or "&#x…", as matched above) names a
// value past U+10FFFF. Gumbo adds its digits up in an int that wraps around,
// so "&#11166664112;" would come out as a negative code point written as bytes
// that are not UTF-8; every such value stands for U+FFFD.
bool beyond_unicode(std::string_view reference)
{
    constexpr unsigned long MAX_CODE_POINT = 0x10FFFF;
    std::size_t at = 2;
    const bool hex = at < reference.size() && (reference[at] == 'x' || reference[at] == 'X');
    at += hex ? 1 : 0;
    unsigned long value = 0;
    for (; at < reference.size() && reference[at] != ';'; ++at) {
        const char c = reference[at];
        const unsigned long digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * (hex ? 16 : 10) + digit;
        if (value > MAX_CODE_POINT) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string html_unescape(std::string_view raw)
{
    // Only the references go through the parser: its clean-up of page text
    // would also change characters around them (controls, line ends, NUL).
    const std::string text = text::valid_utf8(raw);
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
        const std::size_t length = reference_length(text, at);
        if (length == 0) {
            continue;
        }
        result.append(text, copied, at - copied);
        const std::string_view reference = std::string_view(text).substr(at, length);
        const bool numeric = reference.size() > 1 && reference[1] == '#';
        result += decode_reference(numeric && beyond_unicode(reference) ? "&#x110000;" : reference);
        copied = at + length;
        at = copied - 1;
    }
    result.append(text, copied);
    return result;
}

}  // namespace orvella
