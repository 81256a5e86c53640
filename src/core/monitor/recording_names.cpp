// Names of new recordings: the file name of a creator's recording, and a
// free path for it in the recordings folder.

#include <ctime>
#include <system_error>

#include "core/base/display_format.hpp"
#include "core/base/text.hpp"
#include "core/capture/recorder.hpp"
#include "core/monitor/monitor_state.hpp"
#include "core/platform/atomic_file.hpp"

namespace orvella {

std::string local_timestamp()
{
    return format_local_time(std::time(nullptr), "%Y%m%d_%H%M%S").value_or(std::string());
}

std::string recording_file_name(std::string_view username, std::string_view timestamp)
{
    // A username is only ever a TikTok handle, but it comes from user input:
    // it must not reach outside the recordings folder or break the name.
    std::string safe;
    safe.reserve(username.size());
    for (const char c : username) {
        const auto byte = static_cast<unsigned char>(c);
        const bool forbidden = byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                               c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        safe += forbidden ? '_' : c;
    }
    std::string name = "tiktok_";
    name += safe;
    name += '_';
    name += timestamp;
    name += ".mp4";
    return name;
}

Result<std::filesystem::path> free_recording_path(const std::filesystem::path& folder, std::string_view username,
                                                  std::string_view timestamp)
{
    auto claimed = claim_free_recording_path(folder / recording_file_name(username, timestamp));
    if (!claimed) {
        return Error{"Every name for a recording of " + std::string(username) + " at " + std::string(timestamp) +
                         " is taken in " + folder.string(),
                     claimed.error().code};
    }
    return claimed;
}

Result<std::filesystem::path> claim_free_recording_path(const std::filesystem::path& plain)
{
    const std::filesystem::path folder = plain.parent_path();
    for (int number = 1; number <= MAX_NAME_NUMBER; ++number) {
        std::filesystem::path candidate = plain;
        if (number > 1) {
            candidate = folder / plain.stem();
            candidate += "_" + std::to_string(number) + ".mp4";
        }
        // A dangling link counts as taken: ffmpeg would write through it.
        std::error_code error;
        const auto paths = recording_paths(candidate);
        if (!paths || std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) {
            continue;
        }
        // Claimed by creating the (empty) capture file in one step, so that
        // another job or program cannot take the same name meanwhile.
        const auto claimed = atomic_file::create_new(paths->capture);
        if (!claimed || claimed.value()) {
            return candidate;  // a folder that cannot be written is the recorder's to report
        }
    }
    // Handing out a taken name would let ffmpeg's "-y" overwrite earlier footage.
    return Error{"Every name for a recording like " + plain.filename().string() + " is taken in " + folder.string(),
                 std::make_error_code(std::errc::file_exists)};
}

void release_name_claim(const std::filesystem::path& target)
{
    const auto paths = recording_paths(target);
    std::error_code error;
    if (paths && std::filesystem::is_regular_file(paths->capture, error) &&
        std::filesystem::file_size(paths->capture, error) == 0 && !error) {
        std::filesystem::remove(paths->capture, error);
    }
}

std::string recorded_account(std::string_view username)
{
    return text::lower(username);
}

}  // namespace orvella
