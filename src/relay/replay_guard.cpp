/*
 * Keeps the last accepted (stamp, counter) pair per node and refuses proofs that are outside the
 * window or not newer; callers ask admits first and call accept only once the proof is verified.
 */
#include "relay/replay_guard.h"

#include <iterator>

namespace tarnwick::relay {

ReplayGuard::ReplayGuard(std::chrono::milliseconds window) : window_(static_cast<std::uint64_t>(window.count())) {}

bool ReplayGuard::admits(const frame::ID& id, std::uint64_t stamp, std::uint64_t counter, std::uint64_t now) const {
    // Written so that no sum overflows, whatever stamp a sender chose.
    if (stamp > now && stamp - now > window_) return false;
    if (stamp < now && now - stamp > window_) return false;
    auto it = last_.find(id);
    if (it == last_.end()) return true;
    const Last& last = it->second;
    // After (5000, 7), the pair (5000, 7) is refused, while (5000, 8) and (5001, 0) pass.
    return stamp > last.stamp || (stamp == last.stamp && counter > last.counter);
}

void ReplayGuard::accept(const frame::ID& id, std::uint64_t stamp, std::uint64_t counter, std::uint64_t now) {
    last_.insert_or_assign(id, Last{stamp, counter});
    if (now >= nextSweep_) dropExpired(now);
}

void ReplayGuard::dropExpired(std::uint64_t now) {
    for (auto it = last_.begin(); it != last_.end();) {
        // This must match the window test in admits: an entry dropped sooner would let its proof
        // in again.
        it = it->second.stamp < now && now - it->second.stamp > window_ ? last_.erase(it) : std::next(it);
    }
    nextSweep_ = now + window_;
}

}  // namespace tarnwick::relay
