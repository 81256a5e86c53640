/*
 * Decides which creator is checked next and when, working only from times and outcomes passed in.
 * set_creators sets whom to watch, begin_cycle plans one slot for each creator not held back, and
 * take_due hands out early requests first, then slots. The caller reports back through
 * note_started and note_outcome; the last start and the back-off they store decide the order and
 * the exclusions of the next begin_cycle. Slots hold copies of ids, so a slot may outlive its
 * creator and take_due looks each one up again.
 */
#include "core/monitor/check_schedule.hpp"

#include <algorithm>
#include <utility>

namespace orvella {
namespace {

// How far a slot may move from its even place, in slot widths either way.
constexpr double JITTER = 0.2;
// Early requests this close to one already waiting are served by it.
constexpr std::chrono::seconds JOIN_WINDOW{1};

}  // namespace

CheckSchedule::CheckSchedule(std::uint32_t seed) : random_(seed) {}

// Builds a fresh map and moves known entries into it, so their last start and back-off survive a
// new list. Slots stay as planned: an added creator gets none before the next begin_cycle.
std::vector<std::string> CheckSchedule::set_creators(std::vector<ScheduledCreator> creators)
{
    std::unordered_map<std::string, Entry> next;
    std::vector<std::string> added;
    std::size_t order = 0;
    for (auto& creator : creators) {
        if (next.contains(creator.id)) {
            continue;  // a hand-edited list may hold an id twice: the first counts
        }
        Entry entry;
        if (auto known = creators_.find(creator.id); known != creators_.end()) {
            entry = std::move(known->second);
        } else {
            added.push_back(creator.id);
        }
        entry.username = std::move(creator.username);
        entry.order = order++;
        next.emplace(std::move(creator.id), std::move(entry));
    }
    creators_ = std::move(next);
    // Must follow the replacement above, since the test looks ids up in the new list.
    std::erase_if(early_, [this](const auto& request) { return !creators_.contains(request.second); });
    return added;
}

void CheckSchedule::begin_cycle(TimePoint now, Duration length, Duration widest_slot)
{
    cycle_start_ = now;
    // The floor of a millisecond keeps cycle_end after `now` even for a zero length. cycle_end is
    // read below, so start and length are set first.
    cycle_length_ = std::max(length, Duration(std::chrono::milliseconds(1)));
    slots_.clear();
    next_slot_ = 0;

    struct Candidate {
        const std::string* id;
        const Entry* entry;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(creators_.size());
    for (const auto& [id, entry] : creators_) {
        // Backed off past this cycle: no slot now.
        if (!entry.not_before || *entry.not_before <= cycle_end()) {
            candidates.push_back({&id, &entry});
        }
    }
    // Longest unchecked first; never checked before anyone, in list order.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        const auto a_last = a.entry->last_started.value_or(TimePoint::min());
        const auto b_last = b.entry->last_started.value_or(TimePoint::min());
        return a_last != b_last ? a_last < b_last : a.entry->order < b.entry->order;
    });
    if (candidates.empty()) {
        return;
    }
    // With a 60 s cycle and 4 creators, width is 15 s: the first slot lands 4.5 to 10.5 s in, the
    // second 19.5 to 25.5 s. Jitter of 0.2 each way leaves neighbours at least 0.6 widths apart. A
    // smaller `widest_slot` packs them at the front.
    const double width =
        std::min(std::chrono::duration<double>(cycle_length_).count() / static_cast<double>(candidates.size()),
                 std::chrono::duration<double>(widest_slot).count());
    std::uniform_real_distribution<double> jitter(-JITTER, JITTER);
    slots_.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const double offset = width * (static_cast<double>(i) + 0.5 + jitter(random_));
        auto at = now + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(offset));
        // A back-off ending inside this cycle can push the slot later, perhaps past its
        // neighbours, which is why the slots are sorted again below.
        if (candidates[i].entry->not_before) {
            at = std::max(at, *candidates[i].entry->not_before);
        }
        slots_.emplace_back(at, *candidates[i].id);
    }
    std::stable_sort(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

void CheckSchedule::request_check(const std::string& id, TimePoint due)
{
    if (!creators_.contains(id)) {
        return;
    }
    const auto nearby = early_.lower_bound(due - JOIN_WINDOW);
    for (auto it = nearby; it != early_.end() && it->first <= due + JOIN_WINDOW; ++it) {
        if (it->second == id) {
            return;
        }
    }
    early_.emplace(due, id);
}

// Removes what it returns but records no start; the caller does that with note_started.
std::optional<CheckPick> CheckSchedule::take_due(TimePoint now, const AvailabilityTest& available)
{
    for (auto it = early_.begin(); it != early_.end() && it->first <= now;) {
        const auto creator = creators_.find(it->second);
        if (creator == creators_.end()) {
            it = early_.erase(it);
            continue;
        }
        switch (available(it->second)) {
        case Availability::Later:
            ++it;
            continue;
        case Availability::Never:
            it = early_.erase(it);
            continue;
        case Availability::Now:
            break;
        }
        CheckPick pick{it->second, creator->second.username, true};
        // One check serves every request of this creator that is due.
        std::erase_if(early_, [&](const auto& request) { return request.first <= now && request.second == pick.id; });
        return pick;
    }
    while (next_slot_ < slots_.size() && slots_[next_slot_].first <= now) {
        // Moves past the slot whatever happens next, so a skipped slot is not offered again in
        // this cycle.
        const std::string& id = slots_[next_slot_++].second;
        const auto creator = creators_.find(id);
        if (creator == creators_.end()) {
            continue;
        }
        // Checked early a moment ago (just switched on, or asked for): this
        // slot would only repeat that check.
        const auto& last = creator->second.last_started;
        if (last && now - *last < cycle_length_ / 2) {
            continue;
        }
        // A creator that cannot be checked now has its next chance next cycle.
        if (available(id) == Availability::Now) {
            return CheckPick{id, creator->second.username, false};
        }
    }
    return std::nullopt;
}

CheckSchedule::TimePoint CheckSchedule::next_due(TimePoint now) const
{
    TimePoint next = cycle_end();
    if (next_slot_ < slots_.size()) {
        next = std::min(next, slots_[next_slot_].first);
    }
    // Requests already due wait for a running check of their creator to end,
    // which wakes the caller anyway; only later ones set a time.
    if (const auto later = early_.upper_bound(now); later != early_.end()) {
        next = std::min(next, later->first);
    }
    return next;
}

void CheckSchedule::note_started(const std::string& id, TimePoint when)
{
    if (auto creator = creators_.find(id); creator != creators_.end()) {
        creator->second.last_started = when;
    }
}

void CheckSchedule::note_outcome(const std::string& id, CheckOutcome outcome)
{
    const auto creator = creators_.find(id);
    if (creator == creators_.end()) {
        return;
    }
    Entry& entry = creator->second;
    switch (outcome) {
    case CheckOutcome::Answered:
        entry.troubled = 0;
        entry.not_before.reset();
        return;
    case CheckOutcome::Blocked:
    case CheckOutcome::Failed: {
        ++entry.troubled;
        const Duration wait = backoff(entry.troubled, cycle_length_);
        // The wait runs from the start of the check, not its end. With a 60 s cycle, a second
        // failure in a row holds the creator back until 120 s after that start.
        if (wait > Duration::zero() && entry.last_started) {
            entry.not_before = *entry.last_started + wait;
        } else {
            entry.not_before.reset();
        }
        return;
    }
    case CheckOutcome::Skipped:
        return;
    }
}

// Requests and slots are both in time order, so the first match in each is that creator's
// earliest.
CheckSchedule::Outlook CheckSchedule::outlook(const std::string& id) const
{
    Outlook outlook;
    const auto creator = creators_.find(id);
    if (creator == creators_.end()) {
        return outlook;
    }
    outlook.troubled_checks = creator->second.troubled;
    for (const auto& [due, requested] : early_) {
        if (requested == id) {
            outlook.next_check = due;
            break;
        }
    }
    for (std::size_t i = next_slot_; i < slots_.size(); ++i) {
        if (slots_[i].second == id) {
            outlook.next_check = outlook.next_check ? std::min(*outlook.next_check, slots_[i].first) : slots_[i].first;
            return outlook;
        }
    }
    if (!outlook.next_check) {
        // Somewhere in a later cycle: say the earliest it can be.
        outlook.next_check = std::max(cycle_end(), creator->second.not_before.value_or(TimePoint::min()));
    }
    return outlook;
}

CheckSchedule::Duration CheckSchedule::backoff(int troubled, Duration cycle_length)
{
    if (troubled <= 1) {
        return Duration::zero();
    }
    const Duration cap = MAX_CHECK_BACKOFF;
    Duration wait = cycle_length;
    // For a 60 s cycle: 120 s after two troubled checks, 240 s after three, 480 s after four, then
    // 600 s, the cap. Stopping at the cap keeps a long streak from overflowing.
    for (int i = 1; i < troubled && wait < cap; ++i) {
        wait *= 2;
    }
    return std::min(wait, cap);
}

}  // namespace orvella
