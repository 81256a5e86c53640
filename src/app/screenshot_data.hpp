#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/monitor/monitor.hpp"

namespace orvella::pictures {

// The creators and recordings that the list screens are pictured with:
// 41 creators (some monitored) and 45 recordings spread over a month.
void write_library(const std::filesystem::path& data_dir);

// Who is live in the pictures, and the one whose recording is being stopped.
inline const std::vector<std::string> LIVE_CREATORS{"ava.sings", "baking_with_ben", "the.potter.ines"};
inline const std::string STOPPING_CREATOR = "baking_with_ben";

// Live checks that find LIVE_CREATORS live, and recorders that capture until
// the program releases them. A stopped recorder keeps "finishing" until then,
// so its creator shows "Stopping…".
class PictureMonitor final {
public:
    PictureMonitor();
    ~PictureMonitor();
    PictureMonitor(const PictureMonitor&) = delete;
    PictureMonitor& operator=(const PictureMonitor&) = delete;

    [[nodiscard]] LiveCheckFactory live_checks();
    [[nodiscard]] RecorderFactory recorders();
    // Lets every recorder end.
    void release();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvella::pictures
