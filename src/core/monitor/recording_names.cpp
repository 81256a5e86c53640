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
    const std::filesystem::path plain = folder / recording_file_name(username, timestamp);
    for (int number = 1; number <= MAX_NAME_NUMBER; ++number) {
        std::filesystem::path candidate = plain;
        if (number > 1) {
            candidate = folder / plain.stem();
            candidate += "_" + std::to_string(number) + ".mp4";
        }
        std::error_code error;
        const auto paths = recording_paths(candidate);
        if (!paths || std::filesystem::exists(candidate, error)) {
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
    return Error{"Every name for a recording of " + std::string(username) + " at " + std::string(timestamp) +
                     " is taken in " + folder.string(),
                 std::make_error_code(std::errc::file_exists)};
}

std::string recorded_account(std::string_view username)
{
    return text::lower(username);
}

}  // namespace orvella
