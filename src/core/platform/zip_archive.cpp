/*
 * Reads a ZIP archive held in memory through libzip and unpacks it below a folder. Opening lists
 * the entries up front, and position i in that list is also libzip's index i, so a read can check
 * the listed size and then open the same entry. Extraction walks the list, turns each stored name
 * into a relative path, and charges each file's content to one shared byte budget. The libzip
 * handle lives as long as the Archive and reads from the caller's bytes without copying them.
 */
#include "core/platform/zip_archive.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <zip.h>

namespace orvella::zip_archive {
namespace {

namespace fs = std::filesystem;

// Uses up the error: the text belongs to it, so it is copied before zip_error_fini releases it.
// Call this once per failure.
std::string zip_message(zip_error_t* error)
{
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

bool is_link_entry(zip_t* zip, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0) {
        return false;
    }
    // For entries made on Unix the upper 16 bits hold the file mode. Attributes of 0xA1FF0000 give
    // the mode 0xA1FF, whose type bits 0xA000 are S_IFLNK.
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

}  // namespace

struct Archive::Handle {
    zip_t* zip = nullptr;
    ~Handle()
    {
        if (zip != nullptr) {
            // Closes the archive without trying to write anything back, and releases the source
            // that it took over.
            zip_discard(zip);
        }
    }
};

Archive::Archive(std::unique_ptr<Handle> handle, std::vector<Member> members)
    : handle_(std::move(handle)), members_(std::move(members))
{
}

// Defaulted here and not in the header, because unique_ptr can only delete a Handle where its full
// definition is known.
Archive::~Archive() = default;

Result<std::unique_ptr<Archive>> Archive::open(std::string_view bytes)
{
    // libzip takes zero bytes for an empty archive; a download of nothing is no archive.
    if (bytes.empty()) {
        return Error{"not a valid ZIP archive: no data"};
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: it stays the caller's and must remain valid for
    // later reads.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        return Error{"cannot read archive: " + zip_message(&error)};
    }
    // On success the archive takes over the source; on failure the source is still ours, hence the
    // zip_source_free below. ZIP_CHECKCONS adds stricter consistency checks at opening.
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (zip == nullptr) {
        zip_source_free(source);
        return Error{"not a valid ZIP archive: " + zip_message(&error)};
    }
    zip_error_fini(&error);
    // The handle owns the archive from here on, so the early return in the loop below closes it
    // too.
    auto handle = std::make_unique<Handle>();
    handle->zip = zip;

    const zip_int64_t count = zip_get_num_entries(zip, 0);
    std::vector<Member> members;
    // A negative count reserves nothing and skips the loop.
    members.reserve(count > 0 ? static_cast<std::size_t>(count) : 0U);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
            return Error{"damaged ZIP archive: entry " + std::to_string(i) + " cannot be read"};
        }
        Member member;
        member.name = stat.name;
        member.is_folder = !member.name.empty() && member.name.back() == '/';
        member.is_link = is_link_entry(zip, index);
        // An unknown size is listed as 0. It passes the first check in read, and the count of
        // bytes that really come out then enforces the limit.
        member.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        if ((stat.valid & ZIP_STAT_MTIME) != 0) {
            member.modified = stat.mtime;
        }
        members.push_back(std::move(member));
    }
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<Archive>(new Archive(std::move(handle), std::move(members)));
}

Result<std::string> Archive::read(std::size_t index, std::uint64_t max_bytes) const
{
    if (index >= members_.size()) {
        return Error{"no such archive member"};
    }
    const Member& member = members_[index];
    // Refuses by the listed size first, before anything is decompressed.
    if (member.size > max_bytes) {
        return Error{member.name + " is too large to unpack"};
    }
    zip_file_t* file = zip_fopen_index(handle_->zip, index, 0);
    if (file == nullptr) {
        return Error{"cannot unpack " + member.name + ": " + zip_strerror(handle_->zip)};
    }
    std::string content;
    // The stored size is only a claim: a few bytes of archive may announce
    // gigabytes, so no more than this is set aside before data comes.
    constexpr std::uint64_t MAX_RESERVE = std::uint64_t{64} << 20;
    content.reserve(static_cast<std::size_t>(std::min(member.size, MAX_RESERVE)));
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        // A wrong CRC also turns up here, as libzip compares it once the data reaches its end.
        // That is why the loop reads until it gets 0 instead of stopping at member.size.
        if (got < 0) {
            // Copied before zip_fclose, which frees the file object that owns the text.
            std::string reason = zip_file_strerror(file);
            zip_fclose(file);
            return Error{"cannot unpack " + member.name + ": " + reason};
        }
        if (got == 0) {
            break;
        }
        // The stored size may lie; the limit holds for what actually comes out.
        if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
            zip_fclose(file);
            return Error{member.name + " is too large to unpack"};
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    zip_fclose(file);
    return content;
}

namespace {

// A name part that Windows would read as something else than a plain name in
// the folder: a drive or stream (":"), a device (CON, NUL, COM1…, with any
// extension), or one whose trailing dots and spaces it would strip.
bool windows_would_reinterpret(std::string_view part)
{
    // back() needs a part that is not empty; safe_relative_path drops empty ones before it asks.
    if (part.find(':') != std::string_view::npos || part.back() == '.' || part.back() == ' ') {
        return true;
    }
    // Cut at the first dot, not the last: "nul.tar.gz" has the stem "nul". Blanks before the dot
    // go as well, so "NUL .txt" is caught too.
    std::string stem(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    for (char& c : stem) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$") {
        return true;
    }
    // "COM1.log" matches through its stem "COM1", while "COM10" has five characters and passes as
    // a plain name.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

// Builds the path part by part: "..\a//b.txt" splits into "..", "a", "" and "b.txt" and yields
// a/b.txt. "C:\x" yields x, but "C:x" and "a/C:/x" are refused, since a drive is dropped only when
// it is the whole first part.
std::optional<fs::path> safe_relative_path(std::string_view member_name)
{
    fs::path out;
    bool first = true;
    std::size_t start = 0;
    // With <=, a name ending in a separator gets one last empty part, which is dropped; after the
    // last part start is size + 1 and the loop ends.
    while (start <= member_name.size()) {
        std::size_t end = member_name.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = member_name.size();
        }
        const std::string_view part = member_name.substr(start, end - start);
        const bool drive = first && part.size() == 2 && part[1] == ':';
        if (!part.empty() && part != "." && part != ".." && !drive) {
            // Such a member is left out whole: on Windows it could land
            // outside the folder or on a device.
            if (windows_would_reinterpret(part)) {
                return std::nullopt;
            }
            // Appending an absolute path would replace what is already there. The part holds no
            // separator and no colon by now, so it can only extend the path.
            out /= std::string(part);
        }
        first = false;
        start = end + 1;
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

// Stops at the first failure and leaves the files written so far in place. When two names lead to
// the same path, such as "a/b" and "/a/b", the later file overwrites the earlier.
Status extract_all(const Archive& archive, const fs::path& folder, std::uint64_t max_total_bytes)
{
    std::uint64_t written = 0;
    const auto& members = archive.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& member = members[i];
        const auto relative = safe_relative_path(member.name);
        if (!relative || member.is_link) {
            continue;
        }
        const fs::path target = folder / *relative;
        std::error_code ec;
        if (member.is_folder) {
            fs::create_directories(target, ec);
            if (ec) {
                return error_from_code("Cannot create folder " + target.string(), ec);
            }
            continue;
        }
        // An archive need not list its folders, so each file makes sure of its own parents.
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            return error_from_code("Cannot create folder " + target.parent_path().string(), ec);
        }
        // Each member may use only what is left: with a total of 100 and 60 written, the next gets
        // 40. As read never returns more than that, written cannot pass the total and the
        // subtraction cannot wrap.
        auto content = archive.read(i, max_total_bytes - written);
        if (!content) {
            return content.error();
        }
        written += content.value().size();
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(content.value().data(), static_cast<std::streamsize>(content.value().size()));
        // Closed before the test, because buffered data may fail to reach the disk only at this
        // point. A failed open shows in the same test.
        out.close();
        if (!out) {
            return Error{"Cannot write " + target.string()};
        }
        if (member.modified) {
            // Set after closing, as a later write would change the time again.
            const auto when =
                std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(*member.modified));
            fs::last_write_time(target, when, ec);  // a missing time is no reason to fail
        }
    }
    return Ok{};
}

}  // namespace orvella::zip_archive
