/*
 * Turns the phase and the result of the last save into one answer; a failing save is reported only
 * while serving, since other phases return first.
 */
#include "metrics/health.h"

namespace tarnwick::metrics {

Health::Report Health::report(bool saveFailing) const {
    switch (phase_.load(std::memory_order_relaxed)) {
    case Phase::Starting:
        return {false, "starting"};
    case Phase::StandingBy:
        return {false, "standing by"};
    case Phase::ShuttingDown:
        return {false, "shutting down"};
    case Phase::Serving:
        break;
    }
    if (saveFailing) return {false, "cannot save"};
    return {true, "ok"};
}

}  // namespace tarnwick::metrics
