// Rates per key (a source address, a node) in a table of fixed capacity.
//
// Each key holds one time: when its use so far will have been paid off at
// the steady rate. A use is allowed while that time is less than a burst's
// worth ahead of now, so a key may use `burst` at once and then one per
// `interval`. A key that is paid off is as good as absent; when the table is
// full, a new key takes the place of the least recently used one, so that
// no stream of new keys (spoofed or rotating addresses) grows it: at most
// `capacity` entries, each a key and two list links.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sync/mutex.h"

namespace tarnwick::ratelimit {

using Clock = std::chrono::steady_clock;

struct Rule {
    std::size_t burst = 1;                   // uses allowed at once; at least 1
    Clock::duration interval{std::chrono::seconds(1)};  // then one per interval
};

class RateTable {
public:
    RateTable(Rule rule, std::size_t capacity);

    // Counts a use of key and gives nothing when it is allowed; when it is
    // not, counts nothing and gives how long until it would be.
    std::optional<Clock::duration> take(std::string_view key, Clock::time_point now) EXCLUDES(mu_);
    // Whether a use would be allowed now, counting nothing; as take().
    std::optional<Clock::duration> check(std::string_view key, Clock::time_point now) EXCLUDES(mu_);
    // Counts a use of key whether or not it is allowed (a failure that
    // happened already).
    void charge(std::string_view key, Clock::time_point now) EXCLUDES(mu_);

    std::size_t size() const EXCLUDES(mu_);

private:
    struct Entry {
        std::string key;
        Clock::time_point paidOff;
    };
    using Entries = std::list<Entry>;  // most recently used first

    std::optional<Clock::duration> refusalLocked(const Entry& entry, Clock::time_point now) const REQUIRES(mu_);
    Entry& entryLocked(std::string_view key, Clock::time_point now) REQUIRES(mu_);
    void chargeLocked(Entry& entry, Clock::time_point now) const REQUIRES(mu_);

    const Rule rule_;
    const std::size_t capacity_;
    mutable sync::Mutex mu_;
    Entries entries_ GUARDED_BY(mu_);
    std::unordered_map<std::string_view, Entries::iterator> index_ GUARDED_BY(mu_);  // views into entries_' keys
};

}  // namespace tarnwick::ratelimit
