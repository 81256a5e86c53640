#include "core/services/html_unescape.hpp"

#include <gumbo.h>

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

std::string unescape_piece(std::string_view text)
{
    // "<" would open a tag, and the parser turns line ends into "\n";
    // written as references they decode back to themselves, so the whole
    // input is read as plain text in which only references change.
    std::string source;
    source.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '<') {
            source += "&lt;";
        } else if (c == '\r') {
            source += "&#13;";
        } else {
            source += c;
        }
    }
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, source.data(), source.size());
    if (output == nullptr) {
        return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    collect_text(output->root, result);
    gumbo_destroy_output(&options, output);
    return result;
}

}  // namespace

std::string html_unescape(std::string_view text)
{
    // The parser drops NUL characters from page text; a title keeps them,
    // so the pieces between them are decoded on their own.
    std::string result;
    for (std::size_t start = 0;;) {
        const std::size_t nul = text.find('\0', start);
        result += unescape_piece(text.substr(start, nul == std::string_view::npos ? nul : nul - start));
        if (nul == std::string_view::npos) {
            return result;
        }
        result += '\0';
        start = nul + 1;
    }
}

}  // namespace orvella
