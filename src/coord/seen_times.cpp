/*
 * Maps node IDs to the time of their latest touch, with one mutex guarding the map.
 */
#include "coord/seen_times.h"

namespace tarnwick::coord {

void SeenTimes::touch(std::string_view nodeID) {
    const TimePoint now = std::chrono::system_clock::now();
    sync::Lock lock(mu_);
    // Looking up by view first means a string is built only for a node not yet in the map.
    if (auto it = seen_.find(nodeID); it != seen_.end()) {
        it->second = now;
    } else {
        seen_.emplace(std::string(nodeID), now);
    }
}

std::optional<SeenTimes::TimePoint> SeenTimes::lastSeen(std::string_view nodeID) const {
    sync::Lock lock(mu_);
    if (auto it = seen_.find(nodeID); it != seen_.end()) return it->second;
    return std::nullopt;
}

void SeenTimes::forget(std::string_view nodeID) {
    sync::Lock lock(mu_);
    if (auto it = seen_.find(nodeID); it != seen_.end()) seen_.erase(it);
}

}  // namespace tarnwick::coord
