/*
 * Limits uses per key by storing one time per entry and comparing it with now, so no timer or
 * refill step is needed. The list holds the entries by recency and the index finds them by key;
 * both change together under mu_. take and charge move or create an entry, while check leaves the
 * order alone.
 */
#include "ratelimit/rate_table.h"

#include <algorithm>

namespace tarnwick::ratelimit {

// A burst of 0 would wrap around in burst - 1, and a capacity of 0 would evict from an empty list.
RateTable::RateTable(Rule rule, std::size_t capacity)
    : rule_{std::max<std::size_t>(rule.burst, 1), rule.interval}, capacity_(std::max<std::size_t>(capacity, 1)) {}

std::optional<Clock::duration> RateTable::take(std::string_view key, Clock::time_point now) {
    sync::Lock lock(mu_);
    Entry& entry = entryLocked(key, now);
    if (auto refused = refusalLocked(entry, now)) return refused;
    chargeLocked(entry, now);
    return std::nullopt;
}

std::optional<Clock::duration> RateTable::check(std::string_view key, Clock::time_point now) {
    sync::Lock lock(mu_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return refusalLocked(*found->second, now);
}

void RateTable::charge(std::string_view key, Clock::time_point now) {
    sync::Lock lock(mu_);
    chargeLocked(entryLocked(key, now), now);
}

std::size_t RateTable::size() const {
    sync::Lock lock(mu_);
    return entries_.size();
}

// A use is allowed while the key's debt, counting this use, fits in a burst.
std::optional<Clock::duration> RateTable::refusalLocked(const Entry& entry, Clock::time_point now) const {
    // With burst 3 and interval 1 s the slack is 2 s. Three uses at time 0 move paidOff to 3 s, so
    // a fourth is allowed from 1 s and is told to wait 1 s.
    const Clock::duration slack = rule_.interval * static_cast<Clock::rep>(rule_.burst - 1);
    const Clock::time_point allowedFrom = entry.paidOff - slack;
    if (allowedFrom <= now) return std::nullopt;
    return allowedFrom - now;
}

void RateTable::chargeLocked(Entry& entry, Clock::time_point now) const {
    // Starting from now at the earliest means that idle time earns no credit beyond the burst.
    entry.paidOff = std::max(entry.paidOff, now) + rule_.interval;
}

// The key's entry, made the most recent; a new one takes the place of the
// least recent when the table is full.
RateTable::Entry& RateTable::entryLocked(std::string_view key, Clock::time_point now) {
    if (auto found = index_.find(key); found != index_.end()) {
        entries_.splice(entries_.begin(), entries_, found->second);
        return entries_.front();
    }
    if (entries_.size() >= capacity_) {
        // The index goes first, since its key is a view into the entry about to be destroyed.
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
    entries_.push_front(Entry{std::string(key), now});
    // The view must be of the entry's own string, as the caller's key may not outlive the call.
    index_.emplace(entries_.front().key, entries_.begin());
    return entries_.front();
}

}  // namespace tarnwick::ratelimit
