// The free-space floor for new recordings.

#include <cstdint>
#include <system_error>

#include "core/base/display_format.hpp"
#include "core/monitor/monitor_state.hpp"
#include "core/services/settings.hpp"

namespace orvella {

bool room_for_recording(MonitorState& state, const std::string& creator_id, const std::string& username)
{
    const std::int64_t floor_mb = state.settings ? state.settings->get_min_free_space_mb() : DEFAULT_MIN_FREE_SPACE_MB;
    std::optional<std::string> reason;
    std::string folder;
    if (floor_mb > 0) {
        // A folder that cannot be had is the job's to report.
        if (auto dir = state.recordings_dir()) {
            folder = dir.value().string();
            std::error_code ec;
            const auto space = std::filesystem::space(dir.value(), ec);
            const auto floor = static_cast<std::uintmax_t>(floor_mb) * 1024 * 1024;
            if (!ec && space.available < floor) {
                reason = "Not recording: " + format_size(static_cast<double>(space.available)) + " free in " + folder +
                         ", less than the " + format_size(static_cast<double>(floor)) +
                         " kept free (Settings, Keeping footage)";
            }
        }
    }
    bool first = false;
    bool back = false;
    {
        const StateGuard guard(state.lock);
        if (reason) {
            first = state.status_details.insert_or_assign(creator_id, *reason).second;
        } else {
            back = state.status_details.erase(creator_id) > 0;
        }
    }
    if (first) {
        state.log->warn("Not recording {}: the recordings folder {} has less than {} MB free", username, folder,
                        floor_mb);
    } else if (back) {
        state.log->info("There is room in the recordings folder again; recording {}", username);
    }
    return !reason;
}

}  // namespace orvella
