/*
 * Mounts a size-limited tmpfs for a test and fills disks on demand. The constructor checks for
 * root, creates the folder and mounts, in that order; the first step to fail sets reason_ and
 * leaves mounted_ false, without throwing.
 */
#include "support/scratch_mount.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace orvella::test {

ScratchMount::ScratchMount(std::filesystem::path where, std::size_t size_kib)
    : where_(std::move(where)), options_("size=" + std::to_string(size_kib) + "k,mode=0755")
{
    if (::geteuid() != 0) {
        reason_ = "mounting a tmpfs needs root";
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(where_, ec);
    if (ec) {
        reason_ = "cannot create " + where_.string() + ": " + ec.message();
        return;
    }
    if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options_.c_str()) != 0) {
        reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

ScratchMount::~ScratchMount()
{
    // MNT_DETACH lets the unmount go through even while files on it are open. The folder itself
    // stays.
    if (mounted_) {
        ::umount2(where_.c_str(), MNT_DETACH);
    }
}

bool ScratchMount::remount_read_only()
{
    // A remount ignores source and type, hence the nulls. options_ is passed again to keep the
    // size and mode.
    if (::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options_.c_str()) != 0) {
        reason_ = std::string("cannot remount read-only: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void fill_disk(const std::filesystem::path& folder)
{
    // The file is left in place, so the disk stays full until it is deleted.
    const auto filler = folder / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::vector<char> block(4096, 'x');
    // Whole blocks first, then single bytes for whatever partial space is left.
    for (std::size_t chunk : {block.size(), std::size_t{1}}) {
        while (::write(fd, block.data(), chunk) > 0) {
        }
    }
    ::close(fd);
}

}  // namespace orvella::test
