#pragma once

#include <string>

namespace orvella {

// What the monitor tells its event listeners besides status texts and saved
// recordings: the moments a person wants to hear about.
enum class MonitorEventKind {
    recording_started,  // a monitored creator went live and its capture began
    recording_failed,   // a capture that began left nothing in the library
    checks_blocked,     // the site refused this creator's live checks several times in a row
    low_disk_space,     // a live of this creator is not recorded: the disk is below the free-space floor
};

struct MonitorEvent {
    MonitorEventKind kind = MonitorEventKind::recording_started;
    std::string creator_id{};
    std::string username{};
    // The stream's title (HTML references decoded) where there is one.
    std::string title{};
    // Why a recording failed or was not started; how many checks in a row
    // were refused.
    std::string detail{};
    int blocked_checks = 0;
};

}  // namespace orvella
