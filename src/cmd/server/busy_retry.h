// Trying again while another server on the same data directory is starting
// or stopping: its control channel does not answer yet, or no more, while it
// still holds the directory or the channel's socket.
#pragma once

#include <chrono>
#include <thread>

namespace tarnwick::cmd {

inline constexpr std::chrono::seconds BusyLimit{10};
inline constexpr std::chrono::milliseconds BusyRetry{50};

// Calls attempt until busy(its result) is false or BusyLimit has passed
// since the first call, pausing BusyRetry in between; gives the last result.
template <class Attempt, class Busy>
auto retryWhileBusy(Attempt attempt, Busy busy) {
    const auto giveUp = std::chrono::steady_clock::now() + BusyLimit;
    while (true) {
        auto result = attempt();
        if (!busy(result) || std::chrono::steady_clock::now() >= giveUp) return result;
        std::this_thread::sleep_for(BusyRetry);
    }
}

}  // namespace tarnwick::cmd
