#include "cmd/server/ephemeral_sweep.h"

#include <algorithm>

namespace tarnwick::cmd {

EphemeralSweep::EphemeralSweep(coord::Store& store, const ServingState& serving, std::chrono::seconds after)
    : store_(store), serving_(serving), after_(after) {}

std::chrono::seconds EphemeralSweep::seenStepFor(std::chrono::seconds after) {
    using namespace std::chrono_literals;
    return std::clamp(after / 4, 1s, 60s);
}

void EphemeralSweep::run() {
    sync::Lock lock(mu_);
    while (!wake_.wait_for(lock.native(), seenStepFor(after_), [this]() REQUIRES(mu_) { return stopping_; })) {
        lock.unlock();
        sweep();
        lock.lock();
    }
}

void EphemeralSweep::stop() {
    {
        sync::Lock lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
}

void EphemeralSweep::sweep() {
    coord::Store::Removed removed =
        store_.RemoveUnseen(coord::WallClock::now() - after_, coord::Store::Unseen::EphemeralOnly);
    for (const coord::RecordPtr& node : removed.nodes) forgetRemoved(serving_, node->id.text(), "ephemeral");
    // A failed save is told by the store's own event; the nodes are gone
    // from memory all the same, and the next save carries their removal.
    removed.saved.ignore();
}

}  // namespace tarnwick::cmd
