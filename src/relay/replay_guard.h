// The relay's defence against replayed session proofs: for each node, the
// stamp and counter of its last accepted proof. A proof is admitted only when
// its stamp lies within a window around the relay's wall clock and its stamp
// and counter come after the node's last accepted ones, wherever it comes
// from. Used by the serving thread alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include "frame/frame.h"

namespace tarnwick::relay {

class ReplayGuard {
public:
    // A proof's stamp, in milliseconds since 1970-01-01 UTC, may be this far
    // ahead of the relay's wall clock or behind it.
    explicit ReplayGuard(std::chrono::milliseconds window);

    // Whether id's proof with stamp and counter may be accepted at wall-clock
    // time now (milliseconds since 1970-01-01 UTC): the stamp within the
    // window of now, and (stamp, counter) greater than id's last accepted
    // pair, stamps compared first.
    bool admits(const frame::ID& id, std::uint64_t stamp, std::uint64_t counter, std::uint64_t now) const;

    // Notes id's proof as accepted at now. Entries whose stamp has fallen out
    // of the window are dropped now and then: any proof they would refuse is
    // refused by the window already. So the guard holds about one entry per
    // node that proved itself within the last two windows.
    void accept(const frame::ID& id, std::uint64_t stamp, std::uint64_t counter, std::uint64_t now);

    // How many nodes the guard holds an entry for.
    std::size_t size() const { return last_.size(); }

private:
    struct Last {
        std::uint64_t stamp = 0, counter = 0;
    };
    void dropExpired(std::uint64_t now);

    const std::uint64_t window_;  // milliseconds
    std::map<frame::ID, Last> last_;
    std::uint64_t nextSweep_ = 0;  // wall-clock time at which expired entries are dropped next
};

}  // namespace tarnwick::relay
