/*
 * Helpers that turn what a LogCapture holds into text, a yes or no, or a count. Those that take
 * the capture call lines() anew, so they see what was recorded up to that moment.
 */
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/log_capture.hpp"

namespace orvella::test {

// Every captured line as "LEVEL - message", for failure output.
inline std::string log_text(const LogCapture& logs)
{
    std::string out;
    for (const auto& line : logs.lines()) {
        out += line.level + " - " + line.message + "\n";
    }
    return out;
}

// The lines of a block of text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text)
{
    // A closing line end adds no empty entry: "a\nb\n" and "a\nb" both give {"a", "b"}, while a
    // blank line in between is kept.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline bool has_log(const LogCapture& logs, std::string_view level, std::string_view message)
{
    for (const auto& line : logs.lines()) {
        if (line.level == level && line.message == message) {
            return true;
        }
    }
    return false;
}

inline int count_logs_containing(const LogCapture& logs, std::string_view fragment)
{
    int count = 0;
    for (const auto& line : logs.lines()) {
        // A line counts once, however often the fragment occurs in it.
        count += line.message.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace orvella::test
