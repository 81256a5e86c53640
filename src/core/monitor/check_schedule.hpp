#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/monitor/scheduler_clock.hpp"

namespace orvella {

// The longest a creator waits between two checks because the site refused or
// failed its earlier ones.
inline constexpr std::chrono::minutes MAX_CHECK_BACKOFF{10};

// How a check ended, as far as the timing of the next one goes.
enum class CheckOutcome {
    Answered,  // the site answered (live or not)
    Blocked,   // the site's firewall answered instead
    Failed,    // no usable answer (network, time-out, unreadable page)
    Skipped    // no request was made (being recorded, stopping)
};

struct ScheduledCreator {
    std::string id;
    std::string username;
};

struct CheckPick {
    std::string id;
    std::string username;
    bool early = false;  // asked for out of turn, not a slot of the cycle
};

// When each watched creator is checked: the timing rules of the monitor,
// without threads or clocks of its own (the caller passes the time in).
//
// A cycle gives every watched creator one slot. Slots are spread evenly over
// the cycle with a little jitter, in the order of the creators' last checks
// (never checked first), so each creator keeps about one cycle between its
// checks and the requests never come in a burst. Early checks (a creator just
// switched on, an explicit request) come before slots. A creator whose checks
// the site refused or failed twice or more in a row gets no slot until its
// back-off has passed: the cycle length doubled per refusal after the first,
// at most MAX_CHECK_BACKOFF.
//
// Not thread-safe: the caller guards it.
class CheckSchedule final {
public:
    using TimePoint = SchedulerClock::TimePoint;
    using Duration = SchedulerClock::Duration;

    enum class Availability {
        Now,    // check it
        Later,  // a check of it is running: keep an early request for later
        Never   // drop the request or slot
    };
    using AvailabilityTest = std::function<Availability(const std::string& id)>;

    struct Outlook {
        // When the next check should start; absent for a creator not watched.
        std::optional<TimePoint> next_check;
        // Checks refused or failed in a row, up to the last one.
        int troubled_checks = 0;
    };

    explicit CheckSchedule(std::uint32_t seed = std::random_device{}());

    // The creators to watch, in list order; a username may change under the
    // same id. Returns the ids not watched before. Forgotten creators lose
    // their slots, early requests and back-off.
    std::vector<std::string> set_creators(std::vector<ScheduledCreator> creators);
    [[nodiscard]] std::size_t size() const { return creators_.size(); }
    [[nodiscard]] bool watches(const std::string& id) const { return creators_.contains(id); }

    // Starts a cycle of `length` at `now` and plans its slots. Slots left
    // over from the cycle before are dropped. Slots are at most
    // `widest_slot` apart: the first cycle after a start packs them at the
    // front, so that nobody waits a whole interval for a first check.
    void begin_cycle(TimePoint now, Duration length, Duration widest_slot = Duration::max());
    [[nodiscard]] TimePoint cycle_start() const { return cycle_start_; }
    [[nodiscard]] TimePoint cycle_end() const { return cycle_start_ + cycle_length_; }
    [[nodiscard]] Duration cycle_length() const { return cycle_length_; }
    // Slots planned in this cycle, taken or not.
    [[nodiscard]] std::size_t planned() const { return slots_.size(); }

    // An early check of a watched creator at `due`; requests for others are
    // ignored. Requests within a second of one already waiting join it.
    void request_check(const std::string& id, TimePoint due);

    // The next check due by `now`, early requests first, then slots, each in
    // time order; absent when nothing is due yet. A slot of a creator checked
    // less than half a cycle ago is passed over.
    std::optional<CheckPick> take_due(TimePoint now, const AvailabilityTest& available);
    // When the next early request or slot falls due after `now`; the cycle's
    // end when none is left. Requests already due but kept for later (a
    // check of their creator is running) are left out.
    [[nodiscard]] TimePoint next_due(TimePoint now) const;

    // A check of `id` started at `when` and ended with `outcome`.
    void note_started(const std::string& id, TimePoint when);
    void note_outcome(const std::string& id, CheckOutcome outcome);

    [[nodiscard]] Outlook outlook(const std::string& id) const;

    // The wait after `troubled` refused or failed checks in a row, in cycles
    // of `cycle_length`: none for the first, then 2, 4, 8... cycles, capped.
    static Duration backoff(int troubled, Duration cycle_length);

private:
    struct Entry {
        std::string username;
        std::size_t order = 0;  // position in the list
        std::optional<TimePoint> last_started;
        std::optional<TimePoint> not_before;
        int troubled = 0;
    };

    std::unordered_map<std::string, Entry> creators_;
    std::multimap<TimePoint, std::string> early_;
    std::vector<std::pair<TimePoint, std::string>> slots_;  // in time order
    std::size_t next_slot_ = 0;
    TimePoint cycle_start_{};
    Duration cycle_length_{};
    std::mt19937 random_;
};

}  // namespace orvella
