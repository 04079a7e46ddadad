// When each node last made an authenticated HTTP request, since the server
// started. Kept in memory only: the state file never changes for it. Safe on
// any thread.
#pragma once

#include "sync/mutex.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick::coord {

class SeenTimes {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Notes that the node was seen now.
    void touch(std::string_view nodeID) EXCLUDES(mu_);
    // When the node was last seen, or nothing.
    std::optional<TimePoint> lastSeen(std::string_view nodeID) const EXCLUDES(mu_);
    // Drops what is known of a removed node.
    void forget(std::string_view nodeID) EXCLUDES(mu_);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    mutable sync::Mutex mu_;
    std::unordered_map<std::string, TimePoint, Hash, std::equal_to<>> seen_ GUARDED_BY(mu_);
};

}  // namespace tarnwick::coord
