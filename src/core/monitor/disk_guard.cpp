// The free-space floor for new recordings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/display_format.hpp"
#include "core/monitor/monitor_state.hpp"
#include "core/services/settings.hpp"

namespace orvella {
namespace {

struct Shortage {
    std::string folder;
    std::int64_t floor_mb = 0;
    // "1.2 GB free in {folder}, less than the 2.0 GB kept free (Settings,
    // Keeping footage)"; absent when there is room.
    std::optional<std::string> text;
};

Shortage look_at_space(MonitorState& state)
{
    Shortage found;
    found.floor_mb = state.settings ? state.settings->get_min_free_space_mb() : DEFAULT_MIN_FREE_SPACE_MB;
    if (found.floor_mb <= 0) {
        return found;
    }
    // A folder that cannot be had is the job's to report.
    if (auto dir = state.recordings_dir()) {
        found.folder = dir.value().string();
        std::error_code ec;
        const auto space = std::filesystem::space(dir.value(), ec);
        const auto floor = static_cast<std::uintmax_t>(found.floor_mb) * 1024 * 1024;
        if (!ec && space.available < floor) {
            found.text = format_size(static_cast<double>(space.available)) + " free in " + found.folder +
                         ", less than the " + format_size(static_cast<double>(floor)) +
                         " kept free (Settings, Keeping footage)";
        }
    }
    return found;
}

// The refusal is over: the detail goes; true when there was one.
bool end_refusal(MonitorState& state, const std::string& creator_id)
{
    const StateGuard guard(state.lock);
    return state.status_details.erase(creator_id) > 0;
}

}  // namespace

std::string_view resting_status(const MonitorState& state, const std::string& creator_id, bool monitoring)
{
    if (!monitoring) {
        return STATUS_IDLE;
    }
    return state.status_details.contains(creator_id) ? STATUS_NO_ROOM : STATUS_MONITORING;
}

bool room_for_recording(MonitorState& state, const std::string& creator_id, const std::string& username)
{
    const Shortage shortage = look_at_space(state);
    if (!shortage.text) {
        if (end_refusal(state, creator_id)) {
            state.log->info("There is room in the recordings folder again; recording {}", username);
        }
        return true;
    }
    bool first = false;
    {
        const StateGuard guard(state.lock);
        first = state.status_details.insert_or_assign(creator_id, "Not recording: " + *shortage.text).second;
        // Not over a recording of the creator under another entry of its account.
        if (!state.recording_set.contains(creator_id)) {
            publish_resting_status(state, creator_id, true);
        }
    }
    if (first) {
        state.log->warn("Not recording {}: the recordings folder {} has less than {} MB free", username,
                        shortage.folder, shortage.floor_mb);
        // Once until there is room again, however often the creator is found live.
        state.tell(MonitorEvent{.kind = MonitorEventKind::low_disk_space,
                                .creator_id = creator_id,
                                .username = username,
                                .detail = *shortage.text});
    }
    return false;
}

void recheck_room(MonitorState& state, const std::string& creator_id)
{
    {
        const StateGuard guard(state.lock);
        if (!state.status_details.contains(creator_id)) {
            return;
        }
    }
    if (look_at_space(state).text || !end_refusal(state, creator_id)) {
        return;
    }
    state.log->info("There is room in the recordings folder again");
    const StateGuard guard(state.lock);
    if (!state.recording_set.contains(creator_id)) {
        publish_resting_status(state, creator_id, true);
    }
}

}  // namespace orvella
