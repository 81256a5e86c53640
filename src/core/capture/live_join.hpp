#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/services/json_store.hpp"

namespace orvella {

class RecordingStore;

// Joins the parts of one live (services/live_parts) into one MP4 without
// re-encoding: ffmpeg's concat demuxer reads a list that is written into a
// private temporary folder. The parts stay until the joined file is checked
// (ffprobe gives a length within a second of the parts' sum); then one record
// for the joined file, named after the first part with "_joined", takes the
// parts' place in the library, and the part files are deleted.
//
// Refused, with the reason and nothing changed: a live of one part, a part
// whose file is gone, parts of other codecs, resolution or audio format
// (read with ffprobe), too little free space for the joined copy. Joins run
// one at a time in the process. Blocks for as long as the copy takes.
Result<Json> join_live(RecordingStore& store, const std::string& live_key);

// What the join compares of each stream of a part.
struct StreamShape {
    std::string type;   // "video", "audio", ...
    std::string codec;  // "h264", "aac", ...
    int width = 0;
    int height = 0;
    int sample_rate = 0;
    int channels = 0;
};

// The streams of a media file, by ffprobe.
Result<std::vector<StreamShape>> probe_streams(const std::filesystem::path& file);
// Why a part shaped `other` cannot follow one shaped `first` without
// re-encoding ("is 640x360, part 1 is 320x240"), or nothing when it can.
std::optional<std::string> shape_difference(const std::vector<StreamShape>& first,
                                            const std::vector<StreamShape>& other, int other_number);
// The length of a media file in seconds, by ffprobe.
std::optional<double> probe_seconds(const std::filesystem::path& file);
// One line of a concat list naming `path`: quoted, with each single quote
// closed, escaped and reopened. Absent for a path with a line break, which
// the list cannot hold.
std::optional<std::string> concat_list_line(const std::filesystem::path& path);

}  // namespace orvella
