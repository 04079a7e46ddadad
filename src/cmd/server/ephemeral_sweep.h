// Removes the nodes that ephemeral join keys admitted once they have not been
// seen for a while, as an operator's removal would: their tokens pass no
// check, their relay sessions end, their addresses are free and every map
// loses them.
#pragma once

#include "cmd/server/control_actions.h"
#include "coord/store.h"
#include "sync/mutex.h"

#include <chrono>
#include <condition_variable>

namespace tarnwick::cmd {

class EphemeralSweep {
public:
    // Nodes unseen for `after` go; the sweep looks every seenStepFor(after).
    EphemeralSweep(coord::Store& store, const ServingState& serving, std::chrono::seconds after);

    // The store's step for last-seen times that keeps a node seen all along
    // from looking unseen for `after`: a quarter of it, at most a minute.
    static std::chrono::seconds seenStepFor(std::chrono::seconds after);

    // Sweeps until stop is called.
    void run() EXCLUDES(mu_);
    void stop() EXCLUDES(mu_);

private:
    void sweep();

    coord::Store& store_;
    const ServingState& serving_;
    const std::chrono::seconds after_;
    sync::Mutex mu_;
    std::condition_variable wake_;
    bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace tarnwick::cmd
