#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "core/services/json_store.hpp"
#include "core/services/live_parts.hpp"

namespace orvella::gui {

struct SortOption {
    std::string_view label;
    std::string_view field;
};

// The sort menu in menu order; every sort is largest first.
inline constexpr std::array<SortOption, 3> SORT_OPTIONS{{
    {"Most recent", "started_at"},
    {"File size", "file_size"},
    {"Duration", "duration"},
}};

// The distinct non-empty usernames of the recordings, ordered by their
// lower-cased form (code-point order). Names differing in case stay apart.
std::vector<std::string> creator_filter_names(const std::vector<Json>& recordings);

// The recordings of `creator` (absent: every one; a creator may well be
// called "All"), sorted by the field of `sort_label` (unknown labels sort
// like "Most recent"), largest first and stable; a missing value counts as 0.
// The parts of one live are kept together in part order, where the first of
// them falls in that sort.
std::vector<Json> filter_and_sort_recordings(std::vector<Json> recordings, std::optional<std::string_view> creator,
                                             std::string_view sort_label);

// The row's title: the record's title, or "Untitled" (recording_text).
QString recording_title(const Json& record);

// "@{username} · {duration} · {size} · {started}", the start in local time;
// then " · part {place} of {count}" for a live of several parts
// (services/live_parts), and " · recovered" for footage saved after a crash.
QString recording_meta_line(const Json& record, PartPlace place = {});

}  // namespace orvella::gui
