#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace orvella::test {

// A small tmpfs mounted at `where` (created if missing) for one test, so a
// test can fill a disk or make a folder read-only even when running as root,
// where permission bits stop nothing. Mounting needs root; when it is not
// possible, mounted() is false and reason() says why.
class ScratchMount final {
public:
    ScratchMount(std::filesystem::path where, std::size_t size_kib);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& reason() const { return reason_; }
    [[nodiscard]] const std::filesystem::path& path() const { return where_; }

    // Makes the whole mount read-only; false (with reason()) on failure.
    bool remount_read_only();

private:
    std::filesystem::path where_;
    std::string options_;
    bool mounted_ = false;
    std::string reason_;
};

// Fills the file system holding `folder` by writing a file until it is full.
void fill_disk(const std::filesystem::path& folder);

}  // namespace orvella::test
