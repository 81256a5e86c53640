#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/capture/live_check_result.hpp"
#include "core/capture/recorder.hpp"
#include "core/capture/tiktok.hpp"

namespace orvella {

// One live check of one creator: what the monitor needs from the probe.
// A fresh object serves each check, so nothing carries over between checks.
class LiveCheck {
public:
    virtual ~LiveCheck() = default;

    // Never throws; every failure answers not live. `before_site_request` is
    // called before every request to the video site and may wait (the rate
    // ceiling); when it answers false no request is made and the result is
    // marked cancelled.
    virtual LiveCheckResult check(const std::string& username, const SiteRequestGate& before_site_request) = 0;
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

// The real parts: the TikTok live probe, reading the proxy address from
// `proxy_source` before every check (empty: no proxy), and the ffmpeg recorder.
LiveCheckFactory tiktok_live_check_factory(ProxySource proxy_source);
RecorderFactory ffmpeg_recorder_factory();

}  // namespace orvella
