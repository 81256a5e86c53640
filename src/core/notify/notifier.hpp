#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/base/result.hpp"
#include "core/notify/notice.hpp"

namespace orvella {

class MonitorService;
class SettingsStore;

// What a test or a tool replaces in a Notifier; anything empty is the real one.
struct NotifierOptions {
    using Post = std::function<Status(std::string_view url, const Json& document)>;
    // Default: webhook::post with its time-out.
    Post post{};
    // Seconds since the epoch; default: the system clock.
    std::function<std::int64_t()> now{};
};

// Hears the monitor's moments (a live that began, a recording saved or
// failed, checks the site keeps refusing), drops those the user switched
// off, and hands the rest to the desktop sinks and the notification address.
//
// Threads: `submit` and the monitor's listeners only queue, from any thread,
// and never wait. One worker thread of the notifier's own reads the settings,
// calls the sinks and posts to the address, one notice after another, each
// post bounded by the webhook's time-out and never retried. A failed post is
// logged once per kind until a post of that kind gets through again. The
// worker is detached and holds what it needs, so the notifier may be
// destroyed while it runs; queued notices are then dropped.
class Notifier final {
public:
    using Sink = std::function<void(const Notice&)>;
    using Post = NotifierOptions::Post;
    using Options = NotifierOptions;

    // At most this many notices wait; more are dropped with one log line.
    static constexpr std::size_t QUEUE_LIMIT = 64;

    explicit Notifier(std::shared_ptr<SettingsStore> settings, Options options = {});
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Listens to the monitor for as long as it publishes.
    void watch(MonitorService& monitor);
    // Called on the worker thread with every notice that is switched on; a
    // sink that touches widgets only posts.
    void add_sink(Sink sink);
    // Queues a notice; never blocks.
    void submit(Notice notice);

    // Blocks until every queued notice has been handled or `timeout` has
    // passed; true when none is left. For tests and tools.
    bool wait_idle(std::chrono::milliseconds timeout);

    struct State;

private:
    static void submit_to(const std::shared_ptr<State>& state, Notice notice);

    std::shared_ptr<State> state_;
};

}  // namespace orvella
