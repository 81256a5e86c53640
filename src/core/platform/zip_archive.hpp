#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace orvella::zip_archive {

struct Member {
    std::string name;  // as stored in the archive
    bool is_folder = false;
    bool is_link = false;  // a symbolic link entry; never extracted
    std::uint64_t size = 0;
    std::optional<std::time_t> modified;
};

// A ZIP archive read from memory. The bytes must outlive the object.
class Archive final {
public:
    // Fails when the bytes are not a complete, consistent ZIP archive.
    static Result<std::unique_ptr<Archive>> open(std::string_view bytes);

    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    [[nodiscard]] const std::vector<Member>& members() const { return members_; }

    // The uncompressed content of one member, checked against its CRC.
    // Fails when it would be larger than max_bytes.
    [[nodiscard]] Result<std::string> read(std::size_t index, std::uint64_t max_bytes) const;

private:
    struct Handle;
    explicit Archive(std::unique_ptr<Handle> handle, std::vector<Member> members);

    std::unique_ptr<Handle> handle_;
    std::vector<Member> members_;
};

// Where a member goes below an extraction folder: "\" counts as "/", and
// empty, "." and ".." parts, a leading drive ("C:") and a leading "/" are
// dropped. Absent when nothing is left, and for a member with a part that
// Windows would read as a drive, stream or device, or strip of trailing dots
// or spaces.
std::optional<std::filesystem::path> safe_relative_path(std::string_view member_name);

// Writes every member below `folder` (which must exist) at its safe path,
// never outside it. Links are skipped. Fails when the content would pass
// max_total_bytes, on a damaged member, or when a file cannot be written.
Status extract_all(const Archive& archive, const std::filesystem::path& folder, std::uint64_t max_total_bytes);

}  // namespace orvella::zip_archive
