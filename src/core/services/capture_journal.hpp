#pragma once

#include <filesystem>
#include <optional>

#include "core/base/result.hpp"
#include "core/services/record_file.hpp"

namespace orvella {

// The captures being written, in captures.json in the data folder: for each
// ".part.ts" what its recording record needs that the file itself does not
// say (creator, title, live and part, start). An entry is made when a capture
// starts and dropped when its recording is saved or given up; one still there
// at the next start-up belongs to a capture that a crash cut off, and lets
// its recovery fill the record as the job would have. Entries are JSON objects
// keyed by "capture", the capture file's path.
class CaptureJournal final : public RecordFile {
public:
    // Over captures.json in the data folder unless `path` is given.
    explicit CaptureJournal(std::optional<std::filesystem::path> path = std::nullopt);

    // Adds `entry` (an object with a text "capture"), replacing an earlier
    // entry for the same capture.
    Status note(Json entry);
    // Drops the entry of `capture`, if there is one.
    Status forget(const std::filesystem::path& capture);
    // The entry of `capture`, if there is one.
    [[nodiscard]] Result<std::optional<Json>> find(const std::filesystem::path& capture) const;
};

}  // namespace orvella
