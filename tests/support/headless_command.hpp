#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvella::test {

// One finished run of orvella-headless. A run that could not be made or did
// not end within its deadline has status -1 and the reason in `err`.
struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program at `binary` with `arguments`, HOME set to `home` and the
// time zone to UTC (so that times print alike everywhere), to its end.
CommandRun run_headless(const std::string& binary, const std::filesystem::path& home,
                        const std::vector<std::string>& arguments);

}  // namespace orvella::test
