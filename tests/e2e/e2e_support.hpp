/*
 * Polls conditions and reads what the programs leave on disk, turning a missing list, folder or
 * video into an empty or zero answer that a test can assert on.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/platform/process.hpp"
#include "core/services/json_store.hpp"
#include "support/temp_home.hpp"

// Small helpers the end-to-end tests share.
namespace orvella::e2e {

using namespace std::chrono_literals;

// Checks the condition before the clock, so it runs at least once and again after the last sleep.
// The wait can therefore overrun the timeout by a step.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds step = 250ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

inline Json read_list(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return Json::array();
    }
    auto parsed = parse_json_text(test::read_file(path));
    // Text that does not parse gives an empty array too, so check the size before indexing.
    return parsed && parsed->is_array() ? *parsed : Json::array();
}

// A capture with footage in it: a recording is under way.
inline bool any_capture_file(const std::filesystem::path& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().string().ends_with(".part.ts") && entry.file_size(error) > 0) {
            return true;
        }
    }
    return false;
}

// ffprobe prints the bare number of seconds; a failed probe counts as 0.0, which fails a
// minimum-length check.
inline double media_seconds(const std::string& file)
{
    auto probed = process::run_and_capture({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration",
                                            "-of", "default=noprint_wrappers=1:nokey=1", file});
    if (!probed || probed.value().exit_code != 0) {
        return 0.0;
    }
    return std::atof(probed.value().output.c_str());
}

}  // namespace orvella::e2e
