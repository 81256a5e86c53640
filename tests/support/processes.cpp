/*
 * Answers from /proc whether a process runs and which ones carry a given text in their command
 * line. Both questions end in running(), which judges by the state letter in the process's stat
 * file.
 */
#include "support/processes.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvella::test {
namespace {

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool running(const std::filesystem::path& folder)
{
    const std::string stat = read_all(folder / "stat");
    // "pid (comm) state ...": comm may hold blanks, so read after the last ')'.
    const auto close = stat.rfind(')');
    // A process that has gone reads as empty text and counts as not running.
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return false;
    }
    // In "7 (a b) S 1" the ')' is at index 6 and the state at 8.
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace

bool process_running(pid_t pid)
{
    return running(std::filesystem::path("/proc") / std::to_string(pid));
}

std::vector<pid_t> processes_with_argument(const std::string& text)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Arguments are separated by "\0", so ordinary text matches within one argument only. The
        // program name counts as well.
        if (read_all(entry.path() / "cmdline").find(text) != std::string::npos && running(entry.path())) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

}  // namespace orvella::test
