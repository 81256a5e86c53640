#pragma once

#include <fstream>
#include <string>

namespace bench {

// VmRSS of this process in kB, or -1 when /proc does not say.
inline long resident_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace bench
