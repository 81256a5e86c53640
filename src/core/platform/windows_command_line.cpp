#include "core/platform/windows_command_line.hpp"

#include <system_error>

namespace orvella::platform {

std::string quote_windows_argument(std::string_view arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            // They come before our closing quote: each must stand for itself.
            out.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out.push_back(arg[i]);
    }
    out.push_back('"');
    return out;
}

Result<std::string> windows_command_line(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv.front().empty()) {
        return Error{"Cannot start a process without a program", std::make_error_code(std::errc::invalid_argument)};
    }
    for (const auto& arg : argv) {
        if (arg.find('\0') != std::string::npos) {
            return Error{"A command-line argument holds a NUL character",
                         std::make_error_code(std::errc::invalid_argument)};
        }
    }
    const std::string& program = argv.front();
    if (program.find('"') != std::string::npos) {
        return Error{"A program path holds a quote: " + program, std::make_error_code(std::errc::invalid_argument)};
    }
    // The program name ends at the first blank unless quoted; a backslash in
    // it is never an escape, so "C:\dir\" is read back as C:\dir\ .
    std::string line = program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line.push_back(' ');
        line += quote_windows_argument(argv[i]);
    }
    return line;
}

}  // namespace orvella::platform
