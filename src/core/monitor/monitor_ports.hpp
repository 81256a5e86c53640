#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/capture/recorder.hpp"

namespace orvella {

// One live check of one creator: what the poll pass needs from the probe.
// A fresh object serves each check, so nothing carries over between checks.
class LiveCheck {
public:
    virtual ~LiveCheck() = default;

    // True when the creator is live. Never throws; every failure is false.
    virtual bool check_live(const std::string& username) = 0;
    // As the last check left them; read only after a true result.
    [[nodiscard]] virtual std::optional<std::string> get_stream_url() const = 0;
    [[nodiscard]] virtual std::optional<std::string> get_stream_title() const = 0;
    // Whether the last check was refused by the site's firewall page rather
    // than answered: such a creator may be live without our knowing.
    [[nodiscard]] virtual bool last_check_blocked() const = 0;
};

// One recording of one stream into one MP4 file.
class StreamRecorder {
public:
    virtual ~StreamRecorder() = default;

    // Blocks until the capture, remux and duration query are done; absent
    // when there is no usable recording.
    virtual std::optional<RecorderResult> run() = 0;
    // Ends the capture early; safe from another thread, before `run` and twice.
    virtual void stop() = 0;
};

using LiveCheckFactory = std::function<std::unique_ptr<LiveCheck>()>;
using RecorderFactory = std::function<std::shared_ptr<StreamRecorder>(const std::string& stream_url,
                                                                      const std::filesystem::path& output_path)>;

// The real parts: the TikTok live probe and the ffmpeg recorder.
LiveCheckFactory tiktok_live_check_factory();
RecorderFactory ffmpeg_recorder_factory();

}  // namespace orvella
