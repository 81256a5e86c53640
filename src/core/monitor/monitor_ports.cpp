#include "core/monitor/monitor_ports.hpp"

#include "core/capture/tiktok.hpp"

namespace orvella {
namespace {

class TikTokLiveCheck final : public LiveCheck {
public:
    bool check_live(const std::string& username) override { return probe_.check_live(username); }
    [[nodiscard]] std::optional<std::string> get_stream_url() const override { return probe_.get_stream_url(); }
    [[nodiscard]] std::optional<std::string> get_stream_title() const override { return probe_.get_stream_title(); }
    [[nodiscard]] bool last_check_blocked() const override { return probe_.last_check_blocked(); }

private:
    TikTok probe_;
};

class FfmpegStreamRecorder final : public StreamRecorder {
public:
    FfmpegStreamRecorder(const std::string& stream_url, const std::filesystem::path& output_path)
        : recorder_(stream_url, output_path.string())
    {
    }
    std::optional<RecorderResult> run() override { return recorder_.run(); }
    void stop() override { recorder_.stop(); }

private:
    FFMPEGRecorder recorder_;
};

}  // namespace

LiveCheckFactory tiktok_live_check_factory()
{
    return [] { return std::make_unique<TikTokLiveCheck>(); };
}

RecorderFactory ffmpeg_recorder_factory()
{
    return [](const std::string& stream_url, const std::filesystem::path& output_path) {
        return std::make_shared<FfmpegStreamRecorder>(stream_url, output_path);
    };
}

}  // namespace orvella
