#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/services/json_store.hpp"

namespace orvella::gui {

// The sort menu, in menu order (the dash is U+2013).
inline constexpr std::array<std::string_view, 3> CREATOR_SORT_OPTIONS{
    "Username A\u2013Z",
    "Username Z\u2013A",
    "Status",
};
inline constexpr std::array<std::string_view, 4> CREATOR_STATUS_FILTERS{"All", "Monitoring", "Idle", "Live"};

// Live and stopping creators first, then monitored (refused for space
// included), then idle; 99 for any other text.
int status_rank(std::string_view status);

// The COLORS key a status text is shown in: "live", "success", "warning" or "muted".
std::string_view status_color_key(std::string_view status);

// One creator as the screen shows it.
struct CreatorEntry {
    Json record;
    std::string id;
    std::string status;  // "Idle" when the monitor has none
};

// Creator id to status text, as the monitor last published it.
using StatusMap = std::unordered_map<std::string, std::string>;

// The creators that pass the status filter, in the chosen order. Every sort
// is stable, so equal keys keep the stored order; names compare lower-cased,
// code point by code point.
std::vector<CreatorEntry> filter_and_sort_creators(std::vector<Json> creators, const StatusMap& statuses,
                                                   std::string_view sort_choice, std::string_view status_filter);

}  // namespace orvella::gui
