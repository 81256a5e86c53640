/*
 * Adapts the TikTok probe and the ffmpeg recorder to the monitor's two ports, behind factories
 * that build a new object at each call.
 */
#include "core/monitor/monitor_ports.hpp"

#include "core/capture/tiktok.hpp"

namespace orvella {
namespace {

class TikTokLiveCheck final : public LiveCheck {
public:
    explicit TikTokLiveCheck(ProxySource proxy_source) { options_.proxy_source = std::move(proxy_source); }
    LiveCheckResult check(const std::string& username, const SiteRequestGate& before_site_request) override
    {
        // Works on a copy, so this call's gate does not stay in options_ after the check.
        ProbeOptions options = options_;
        options.before_site_request = before_site_request;
        return TikTok(std::move(options)).check(username);
    }

private:
    ProbeOptions options_;
};

class FfmpegStreamRecorder final : public StreamRecorder {
public:
    FfmpegStreamRecorder(const std::string& stream_url, const std::filesystem::path& output_path)
        : recorder_(stream_url, output_path.string())
    {
    }
    // Blocks for the whole capture while stop() may come from another thread: a lock shared by
    // both would delay the stop until the end.
    std::optional<RecorderResult> run() override { return recorder_.run(); }
    void stop() override { recorder_.stop(); }

private:
    FFMPEGRecorder recorder_;
};

}  // namespace

LiveCheckFactory tiktok_live_check_factory(ProxySource proxy_source)
{
    // Copies the captured source into each check, since the factory is called again for the next
    // one.
    return [proxy_source = std::move(proxy_source)] { return std::make_unique<TikTokLiveCheck>(proxy_source); };
}

RecorderFactory ffmpeg_recorder_factory()
{
    return [](const std::string& stream_url, const std::filesystem::path& output_path) {
        return std::make_shared<FfmpegStreamRecorder>(stream_url, output_path);
    };
}

}  // namespace orvella
