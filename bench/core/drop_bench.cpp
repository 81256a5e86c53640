// Footage kept across connection drops. A live broadcast that goes on
// whether or not anyone watches (tests/support/broadcast) is recorded by the
// monitor with its real parts: the live check against the local fake site,
// ffmpeg against the broadcast's relay. The relay drops every client N times,
// evenly spread over the live. Printed: the footage in the library (sum of
// the parts' ffprobe lengths) against the broadcast's length, the seconds
// lost per drop, and the time from each drop until the relay serves the next
// part its first bytes (median and worst). The regular live checks are 10
// minutes apart, so only the checks after a drop can start the next part.
//
//   ORVELLA_BENCH_DROPS    drops per live (default 2)
//   ORVELLA_BENCH_SECONDS  length of the live (default 60)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_services.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/credentials.hpp"
#include "core/services/json_store.hpp"
#include "core/services/logging.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "support/broadcast.hpp"
#include "support/fake_video_site.hpp"
#include "support/media.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace orvella;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Both goals must hold for "met". With the defaults this is the tighter one: 95 percent of 60 s
// allows 3 s of loss in all, or 1.5 s for each of the two drops.
constexpr double KEPT_GOAL_PERCENT = 95.0;
constexpr double LOST_PER_DROP_GOAL = 3.0;

// An unset or empty variable yields the fallback as given. Anything else goes through atoi and is
// raised to `least`, so text without a leading number reads as 0 and ends up at `least`.
int env_number(const char* name, int fallback, int least)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return std::max(least, std::atoi(text));
}

// The predicate is tested before the deadline, so a condition that already holds succeeds whatever
// the limit. Sleeping between tests means a timeout can be noticed a little late.
template <typename Predicate> bool wait_until(Predicate done, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

int run()
{
    const int drops = env_number("ORVELLA_BENCH_DROPS", 2, 1);
    // N drops cut the live into N + 1 stretches, and a length that is set must give each at least
    // 10 s: two drops need 30 s.
    const int live_seconds = env_number("ORVELLA_BENCH_SECONDS", 60, 10 * (drops + 1));

    test::TempHome home;
    test::FakeVideoSite site;
    // The site has to exist before these lines, which take their addresses from it, and the
    // variables have to be set before the services are built.
    test::ScopedEnv web{"ORVELLA_WEB_BASE_URL", site.base_url()};
    test::ScopedEnv api{"ORVELLA_API_BASE_URL", site.api_base_url()};
    test::ScopedEnv ffmpeg{"FFMPEG_PATH", test::real_tool("ffmpeg").string()};
    test::ScopedEnv ffprobe{"FFPROBE_PATH", test::real_tool("ffprobe").string()};

    AppServicesOptions options;
    options.data_dir = home.data_dir();
    options.credentials = std::make_shared<MemoryCredentialStore>();
    auto built = build_app_services(std::move(options));
    if (!built) {
        std::fprintf(stderr, "cannot build the services: %s\n", built.error().message.c_str());
        return 1;
    }
    AppServices services = std::move(built).value();
    // 600 s outlasts the default live. In a live longer than that, a regular check could also
    // start a part.
    if (!services.settings->set_recordings_dir(home.path() / "Recordings").ok() ||
        !services.settings->set_poll_interval_seconds(600).ok()) {
        std::fprintf(stderr, "cannot write the settings\n");
        return 1;
    }
    std::mutex mutex;
    std::vector<Json> parts;
    // Registered before the monitor starts, so that no saved part goes uncounted.
    services.monitor->add_recording_listener([&](const Json& record) {
        const std::lock_guard lock(mutex);
        parts.push_back(record);
    });
    // Takes the lock itself, so it must not be called by code that already holds `mutex`.
    auto part_count = [&] {
        const std::lock_guard lock(mutex);
        return parts.size();
    };

    auto started = test::Broadcast::start({.duration = std::chrono::seconds(live_seconds)});
    if (!started) {
        std::fprintf(stderr, "cannot start the broadcast: %s\n", started.error().message.c_str());
        return 1;
    }
    test::Broadcast& broadcast = *started.value();
    auto added = services.creators->add("tiktok", "alice");
    if (!added || !services.monitor->start_creator(text_field(added.value(), "id")).ok()) {
        std::fprintf(stderr, "cannot add the creator\n");
        return 1;
    }
    // The creator's live state follows the broadcast itself: a check after a drop still finds the
    // live, and one after the end does not.
    site.set_live_while(
        "alice", [&broadcast] { return broadcast.on_air(); }, broadcast.url(), "Bench live");

    services.monitor->start();
    if (!broadcast.wait_for_clients(1, 30s)) {
        std::fprintf(stderr, "the first part never started\n");
        return 1;
    }
    std::vector<double> gaps;
    for (int drop = 1; drop <= drops; ++drop) {
        // With 60 s and two drops this gives 20 s and 40 s. Dividing by drops + 1 leaves a stretch
        // after the last drop for the final part.
        const double at = static_cast<double>(live_seconds) * drop / (drops + 1);
        if (!wait_until([&] { return broadcast.seconds_broadcast() >= at; }, 120s)) {
            std::fprintf(stderr, "the broadcast stopped before %.0f s\n", at);
            return 1;
        }
        // Read before the drop: a client that reconnects at once would otherwise already be in the
        // count, and the wait below would ask for one more.
        const int served = broadcast.clients_served();
        const auto dropped = Clock::now();
        broadcast.drop_clients();
        if (!broadcast.wait_for_clients(served + 1, 40s)) {
            std::fprintf(stderr, "no next part after drop %d\n", drop);
            return 1;
        }
        gaps.push_back(Seconds(Clock::now() - dropped).count());
    }
    broadcast.wait_for_end(std::chrono::seconds(live_seconds + 60));
    // Read only after the wait for the end, so that the footage is compared with the full length.
    const double broadcast_seconds = broadcast.seconds_broadcast();
    const auto expected_parts = static_cast<std::size_t>(drops + 1);
    // The result is ignored on purpose: after a timeout the figures are made from the parts that
    // were saved.
    wait_until([&] { return part_count() >= expected_parts; }, 120s);
    // The monitor stops first, so that it does not start another part while the running recordings
    // are being ended.
    services.monitor->stop();
    services.monitor->stop_all_recordings();
    services.monitor->wait_until_recordings_done(60);

    double kept = 0.0;
    std::size_t measured = 0;
    {
        const std::lock_guard lock(mutex);
        for (const Json& part : parts) {
            // A part whose length cannot be read adds neither footage nor a count, so the printed
            // number of parts can be lower than the number saved.
            if (const auto length = test::media_duration(text_field(part, "file_path")); length) {
                kept += *length;
                ++measured;
            }
        }
    }
    std::sort(gaps.begin(), gaps.end());
    // Never empty here: there is at least one drop, and each one either adds a gap or ends the
    // run. For an even count the middle two are averaged, so 4 and 6 give 5.
    const double median =
        gaps.size() % 2 == 1 ? gaps[gaps.size() / 2] : (gaps[gaps.size() / 2 - 1] + gaps[gaps.size() / 2]) / 2.0;
    const double percent = broadcast_seconds > 0 ? 100.0 * kept / broadcast_seconds : 0.0;
    // The whole shortfall is spread over the drops, including footage missed at the start or end.
    // For example, 60 s broadcast and 55 s kept over two drops is 2.5 s each. Parts that add up to
    // more than the broadcast count as no loss.
    const double lost_per_drop = std::max(0.0, broadcast_seconds - kept) / drops;

    std::printf("%-44s %10s\n", "figure", "value");
    std::printf("%-44s %10.1f\n", "broadcast length (s)", broadcast_seconds);
    std::printf("%-44s %10d\n", "drops", drops);
    std::printf("%-44s %10zu\n", "parts in the library (measured)", measured);
    std::printf("%-44s %10.1f\n", "footage kept (s)", kept);
    std::printf("%-44s %9.1f%%\n", "footage kept (% of broadcast)", percent);
    std::printf("%-44s %10.2f\n", "seconds lost per drop", lost_per_drop);
    std::printf("%-44s %10.2f\n", "drop to next part's first byte, median (s)", median);
    std::printf("%-44s %10.2f\n", "drop to next part's first byte, worst (s)", gaps.back());
    const bool met = percent >= KEPT_GOAL_PERCENT && lost_per_drop <= LOST_PER_DROP_GOAL;
    std::printf("goal (>= %.0f%% kept, <= %.0f s lost per drop): %s\n", KEPT_GOAL_PERCENT, LOST_PER_DROP_GOAL,
                met ? "met" : "NOT met");
    // A missed goal is only printed; a nonzero status means that the measurement could not be
    // carried out.
    return 0;
}

}  // namespace

int main()
{
    logging::clear_root_sinks();
    // Everything local to run() is destroyed before the flush below, so log lines written during
    // that teardown are covered too.
    const int status = run();
    logging::flush_all();
    return status;
}
