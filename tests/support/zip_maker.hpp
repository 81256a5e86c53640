#pragma once

#include <string>
#include <vector>

namespace orvella::test {

struct ZipEntry {
    std::string name;  // stored exactly as given, "../" and leading "/" included
    std::string content;
    bool folder = false;  // a folder entry; "/" is appended to the name
};

// A real ZIP archive (deflated members) in memory.
std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace orvella::test
