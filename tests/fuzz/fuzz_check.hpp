#pragma once

// What every fuzz target checks besides "no crash": a broken rule aborts with
// a message, so libFuzzer keeps the input and the replay test fails on it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/text.hpp"

namespace orvella::fuzz {

[[noreturn]] inline void fail(const char* rule, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: broken rule: %s\n", file, line, rule);
    std::abort();
}

// Aborts when `rule` does not hold.
#define FUZZ_CHECK(rule)                                                                                               \
    do {                                                                                                               \
        if (!(rule)) {                                                                                                 \
            ::orvella::fuzz::fail(#rule, __FILE__, __LINE__);                                                          \
        }                                                                                                              \
    } while (false)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

inline bool is_utf8(std::string_view text)
{
    return text::valid_utf8(text) == text;
}

// Runs `body`; an exception leaving it breaks the rule that parsers answer
// with values and never throw across the module line.
template <typename Body> void never_throws(Body&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exception escaped: %s\n", e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "exception escaped\n");
        std::abort();
    }
}

// A folder of its own under the system's temporary folder, made once per
// process and emptied with `clear` between inputs.
class Scratch final {
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvella-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        root_ = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // Removes everything below the root.
    void clear() const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }

private:
    std::filesystem::path root_;
};

}  // namespace orvella::fuzz
