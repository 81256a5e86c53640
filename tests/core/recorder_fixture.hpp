#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/services/binaries.hpp"
#include "support/log_capture.hpp"
#include "support/media.hpp"
#include "support/temp_home.hpp"

namespace orvella::test {

// The recorder's own log lines, as "LEVEL message", while the object lives.
class RecorderLog final {
public:
    [[nodiscard]] std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& line : capture_.lines()) {
            if (line.logger == "recorder") {
                out.push_back(line.level + " " + line.message);
            }
        }
        return out;
    }
    [[nodiscard]] bool contains(const std::string& wanted) const
    {
        const auto all = lines();
        return std::find(all.begin(), all.end(), wanted) != all.end();
    }
    [[nodiscard]] std::vector<std::string> starting_with(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (auto& line : lines()) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

private:
    LogCapture capture_;
};

// A home of its own, the tool overrides cleared, and the log collected. The
// short clip (2 s, FLV and MPEG-TS) is made once per program and serves as a
// stream URL that ffmpeg copies at once.
class RecorderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!clips_dir().empty()) {
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "orvella-clips-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        clips_dir() = pattern;
        ASSERT_TRUE(make_clip(clip_flv(), 2.0));
        ASSERT_TRUE(make_clip(clip_ts(), 2.0));
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(clips_dir(), ec);
        });
    }

    void SetUp() override { binaries::clear_binary_cache(); }
    void TearDown() override
    {
        while (!env_.empty()) {
            env_.pop_back();  // newest first, so each restores what came before it
        }
        binaries::clear_binary_cache();
    }

    static std::filesystem::path& clips_dir()
    {
        static std::filesystem::path dir;
        return dir;
    }
    static std::filesystem::path clip_flv() { return clips_dir() / "clip.flv"; }
    static std::filesystem::path clip_ts() { return clips_dir() / "clip.ts"; }

    std::filesystem::path rec(const std::string& relative) const { return home_.path() / "rec" / relative; }
    std::filesystem::path fake_log() const { return home_.path() / "fake-ffmpeg.log"; }

    void set_env(const std::string& name, const std::optional<std::string>& value)
    {
        env_.push_back(std::make_unique<ScopedEnv>(name, value));
        binaries::clear_binary_cache();
    }

    // ffmpeg becomes the fake: it logs each command line and hands every run
    // that `mode` does not change to the real tool.
    void use_fake_ffmpeg(const std::string& mode = "")
    {
        set_env("FFMPEG_PATH", std::string(ORVELLA_TEST_TOOLS_DIR) + "/fake_ffmpeg");
        set_env("REAL_FFMPEG", real_tool("ffmpeg").string());
        set_env("FAKE_FFMPEG_LOG", fake_log().string());
        set_env("FAKE_FFMPEG_MODE", mode);
    }

    // ffprobe becomes a script that logs its arguments and prints `answer`.
    void use_fake_ffprobe(const std::string& answer, int exit_code = 0)
    {
        const auto script = home_.path() / "fake" / "ffprobe";
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (home_.path() / "fake-ffprobe.log").string() +
                               "'\nprintf '%s' '" + answer + "'\nexit " + std::to_string(exit_code) + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        set_env("FFPROBE_PATH", script.string());
    }

    static std::vector<std::string> read_lines(const std::filesystem::path& path)
    {
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    static bool exists(const std::filesystem::path& path)
    {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    }

    TempHome home_;
    ScopedEnv ffmpeg_override_{"FFMPEG_PATH", std::nullopt};
    ScopedEnv ffprobe_override_{"FFPROBE_PATH", std::nullopt};
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    RecorderLog logs_;
};

}  // namespace orvella::test
