#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace orvella::live_state {

// The opening tag of the page's embedded state, exactly as the site writes it.
inline constexpr std::string_view STATE_SCRIPT_TAG = R"(<script id="SIGI_STATE" type="application/json">)";

// The text between the first state tag and the next "</script>"; absent
// when the page has no complete state script.
std::optional<std::string_view> extract_state(std::string_view page);

enum class Verdict {
    NoLiveRoom,    // no "LiveRoom", but a "CurrentRoom"
    NotStreaming,  // status other than the number 2
    Live,          // stream URL and title read from the page
    NeedsRoomInfo  // live, but the stream data must come from the backend
};

struct Reading {
    Verdict verdict = Verdict::NotStreaming;
    std::optional<std::string> stream_url;
    std::optional<std::string> title;
    std::string room_id;  // for NeedsRoomInfo: every digit as the page wrote it
};

// Reads the state JSON. Invalid JSON, a missing key or a value of the wrong
// kind on a path that is read is an error naming that path.
Result<Reading> read_state(std::string_view state_text);

struct RoomInfo {
    std::optional<std::string> stream_url;
    std::optional<std::string> title;
};

// What the video site's own room-information endpoint says of a room.
struct WebcastRoom {
    // From "data.status": true for 2, false for another number; absent when
    // the answer has no number there.
    std::optional<bool> live;
    // The best FLV pull address ("data.stream_url.flv_pull_url", a map of
    // quality to address: FULL_HD1, then HD1, SD1, SD2, then any other by
    // name), else "data.stream_url.rtmp_pull_url".
    std::optional<std::string> stream_url;
    std::optional<std::string> title;  // "data.title"
};

// The answer of the room-information endpoint is a few kilobytes; anything
// far larger is not one.
inline constexpr std::size_t MAX_WEBCAST_ANSWER_BYTES = std::size_t{2} << 20;

// Reads that answer defensively: members that are missing, empty or of
// another type count as absent, never as errors. Only a body larger than
// MAX_WEBCAST_ANSWER_BYTES, one that is not JSON, and one that is not an
// object are errors.
Result<WebcastRoom> read_webcast_room_info(std::string_view body);

// Reads the backend's room-info answer: a missing "data" or "stream_url"
// counts as empty, a present one that is not an object is an error.
Result<RoomInfo> read_room_info(std::string_view body);

}  // namespace orvella::live_state
