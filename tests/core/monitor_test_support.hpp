#pragma once

// Controllable stand-ins for the live probe and the recorder, and recorders
// of what the monitor publishes and logs.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/monitor/monitor.hpp"
#include "support/log_capture.hpp"

namespace orvella::test {

// Polls `condition` until it holds or `timeout` has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A door that threads wait at until a test opens it.
class Gate final {
public:
    void open();
    // True when opened within `timeout`.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // True when at least `count` threads have arrived at `wait`.
    bool wait_for_arrivals(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
    mutable int arrivals_ = 0;
};

// What the fake site answers for one username.
struct SiteAnswer {
    bool live = false;
    std::optional<std::string> stream_url{};
    std::optional<std::string> title{};
    bool blocked = false;
    bool failed = false;  // no usable answer (a network failure, say)
};

// Answers live checks from a table that tests change at run time, and notes
// every check made.
class FakeSite final {
public:
    void set(const std::string& username, SiteAnswer answer);
    // Checks of `username` wait at `gate` until it is opened.
    void hold(const std::string& username, std::shared_ptr<Gate> gate);
    [[nodiscard]] std::vector<std::string> checks() const;
    [[nodiscard]] int check_count(const std::string& username) const;
    [[nodiscard]] std::vector<std::string> thread_names() const;
    LiveCheckFactory factory();

    // Used by the checks.
    SiteAnswer answer(const std::string& username);

private:
    mutable std::mutex mutex_;
    std::map<std::string, SiteAnswer> answers_;
    std::map<std::string, std::shared_ptr<Gate>> gates_;
    std::vector<std::string> checks_;
    std::vector<std::string> thread_names_;
};

class FakeRecorder;

// Makes recorders that capture until stopped or until the test ends the
// stream, and keeps every one made.
class FakeRecorders final {
public:
    struct Plan {
        bool produce = true;         // false: the recorder gives no result
        bool leave_partial = false;  // with no result: leave a partial file behind
        std::int64_t duration = 7;
        // When set, the recorder waits here after its capture has ended, as
        // a long remux would.
        std::shared_ptr<Gate> saving{};
        // When set, stop() waits here after telling the capture to end, as
        // the stop of an encoder that ignores the request does.
        std::shared_ptr<Gate> stopping{};
    };
    void set_plan(Plan plan);
    // New recorders are made only once `gate` opens.
    void hold_creation(std::shared_ptr<Gate> gate);
    RecorderFactory factory();
    [[nodiscard]] std::vector<std::shared_ptr<FakeRecorder>> made() const;
    // The recorder made for the stream URL, once there is one.
    std::shared_ptr<FakeRecorder> wait_for(const std::string& stream_url,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Plan plan_;
    std::shared_ptr<Gate> creation_gate_;
    std::vector<std::shared_ptr<FakeRecorder>> made_;
};

class FakeRecorder final : public StreamRecorder {
public:
    FakeRecorder(std::string stream_url, std::filesystem::path output_path, FakeRecorders::Plan plan);

    std::optional<RecorderResult> run(const CaptureEndListener& on_capture_end) override;
    void stop() override;
    // The capture ends by itself: the stream ended or broke (Ended), went
    // quiet (Stalled) or the disk filled (LowSpace).
    void end_stream(CaptureEnd::Reason reason = CaptureEnd::Reason::Ended);

    [[nodiscard]] const std::string& stream_url() const { return stream_url_; }
    [[nodiscard]] const std::filesystem::path& output_path() const { return output_path_; }
    [[nodiscard]] bool running() const;
    [[nodiscard]] bool stopped_before_run() const;
    [[nodiscard]] int stop_calls() const;
    [[nodiscard]] std::string run_thread_name() const;

private:
    const std::string stream_url_;
    const std::filesystem::path output_path_;
    const FakeRecorders::Plan plan_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool running_ = false;
    bool stop_requested_ = false;
    bool stopped_before_run_ = false;
    bool ended_ = false;
    CaptureEnd::Reason end_reason_ = CaptureEnd::Reason::Ended;
    int stop_calls_ = 0;
    std::string run_thread_name_;
};

// Notes every status publication.
class StatusLog final {
public:
    void attach(MonitorService& monitor);
    [[nodiscard]] std::vector<std::string> for_creator(const std::string& creator_id) const;
    [[nodiscard]] std::size_t size() const;
    // True once `status` has been published for the creator `count` times.
    bool wait_for(const std::string& creator_id, std::string_view status, int count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// How many captured lines contain `text` (of `level` only, when given).
int count_lines(const LogCapture& logs, std::string_view text, std::string_view level = {});
// True once `count` captured lines contain `text`.
bool wait_for_line(const LogCapture& logs, std::string_view text, int count = 1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The name the calling thread has with the system.
std::string current_thread_name();

}  // namespace orvella::test
