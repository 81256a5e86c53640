/*
 * Works out the environment a child process gets and flattens it into one block. Our own entries
 * are filtered first, then the surviving settings are appended and the whole is sorted. The
 * filter, the check for repeated settings and the sort all compare names through less_name, so
 * they cannot disagree on which names are equal.
 */
#include "core/platform/windows_environment.hpp"

#include <algorithm>
#include <string_view>

namespace orvella::platform {
namespace {

std::string_view name_of(std::string_view entry)
{
    // A leading '=' belongs to the name of the hidden per-drive entries.
    const std::size_t equals = entry.find('=', 1);
    // "=C:=C:\x" gives "=C:", as the search starts at index 1. An entry without a further '=' is
    // all name, since npos takes the rest.
    return entry.substr(0, equals);
}

char upper(char c)
{
    // Folding to upper rather than lower case matters for the order: '_' lies after 'Z' but before
    // 'a'.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool less_name(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Compared as unsigned, or UTF-8 bytes above 0x7F would sort before ASCII where char is
        // signed.
        return static_cast<unsigned char>(upper(x)) < static_cast<unsigned char>(upper(y));
    });
}

bool same_name(std::string_view a, std::string_view b)
{
    return !less_name(a, b) && !less_name(b, a);
}

}  // namespace

std::vector<std::string> windows_environment(const std::vector<std::string>& ours,
                                             const std::vector<std::pair<std::string, std::string>>& set,
                                             const std::vector<std::string>& unset)
{
    const auto named_in = [](const auto& list, std::string_view name, auto name_of_item) {
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& item) { return same_name(name_of_item(item), name); });
    };
    const auto itself = [](const std::string& name) -> std::string_view { return name; };
    const auto first = [](const std::pair<std::string, std::string>& entry) -> std::string_view { return entry.first; };

    std::vector<std::string> env;
    for (const auto& entry : ours) {
        const std::string_view name = name_of(entry);
        // Only an empty entry has an empty name; in the block it would read as the end.
        if (!name.empty() && !named_in(unset, name, itself) && !named_in(set, name, first)) {
            env.push_back(entry);
        }
    }
    for (auto it = set.begin(); it != set.end(); ++it) {
        // With Path=a and then PATH=b in the list, only PATH=b is added, in the spelling of the
        // later one.
        const bool set_again =
            std::any_of(std::next(it), set.end(), [&](const auto& later) { return same_name(later.first, it->first); });
        if (!set_again) {
            env.push_back(it->first + "=" + it->second);
        }
    }
    std::stable_sort(env.begin(), env.end(),
                     [](const std::string& a, const std::string& b) { return less_name(name_of(a), name_of(b)); });
    return env;
}

std::string windows_environment_block(const std::vector<std::string>& entries)
{
    std::string block;
    for (const auto& entry : entries) {
        block += entry;
        block.push_back('\0');
    }
    if (entries.empty()) {
        block.push_back('\0');
    }
    // "A=1" and "B=2" become A=1 NUL B=2 NUL NUL, so the block's length must come from size(), not
    // from a search for the first NUL.
    block.push_back('\0');
    return block;
}

}  // namespace orvella::platform
