// What a health check answers: whether the server serves, and if not, why.
// The phase is set by the serve command and read by the health route on
// another thread.
#pragma once

#include <atomic>
#include <string_view>

namespace tarnwick::metrics {

enum class Phase {
    Starting,      // not all services are up yet
    Serving,
    StandingBy,    // up, but another server holds the state
    ShuttingDown,
};

class Health {
public:
    void setPhase(Phase phase) { phase_.store(phase, std::memory_order_relaxed); }
    Phase phase() const { return phase_.load(std::memory_order_relaxed); }

    struct Report {
        bool ok;
        std::string_view reason;  // "ok" when ok, otherwise why not
    };
    // saveFailing: whether the last save of the state failed.
    Report report(bool saveFailing) const;

private:
    std::atomic<Phase> phase_{Phase::Starting};
};

}  // namespace tarnwick::metrics
