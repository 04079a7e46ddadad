// The relay's sessions: for each node ID, the address from which its last
// accepted session frame came and when. Safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "frame/frame.h"
#include "ipv4/ipv4.h"
#include "seedhash/seeded_hash.h"
#include "sync/mutex.h"

namespace tarnwick::relay {

// A reading of a monotonic clock.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What the relay knows of one node's session.
struct SessionState {
    bool live = false;  // it still counts for forwarding
    std::chrono::system_clock::time_point accepted;  // wall-clock time of its last accepted session frame
};

class SessionTable {
public:
    // A session counts while no more than timeout has passed since it was
    // recorded, as read on clock.
    SessionTable(std::chrono::nanoseconds timeout, Clock clock);

    std::chrono::nanoseconds timeout() const { return timeout_; }

    // How often id's sessions have been ended by end(): read it before the
    // session frame's check, and give it to record.
    std::uint64_t generation(const frame::ID& id) const EXCLUDES(mu_);

    // Records id's session at addr as of now, replacing any earlier one;
    // nothing for a removed node, nor when id's session was ended after
    // `checkedAt` was read (the check may have passed a token that was
    // replaced meanwhile).
    void record(const frame::ID& id, const ipv4::Endpoint& addr, std::uint64_t checkedAt) EXCLUDES(mu_);

    // Drops id's session, and every session whose check began before this
    // call; later checks decide anew. For a node whose token was replaced.
    void end(const frame::ID& id) EXCLUDES(mu_);

    // Drops id's session and refuses every later one, including one whose
    // token check passed before the node was removed and that is recorded
    // only now. A removed node never returns: registering again makes a new ID.
    void remove(const frame::ID& id) EXCLUDES(mu_);

    // id's session, or nothing when it has none.
    std::optional<SessionState> lookup(const frame::ID& id) const EXCLUDES(mu_);

    // Where a data frame from src to dst that arrived from `from` goes: the
    // address of dst's session, when both sessions count and src's session is
    // at `from`; otherwise why not. Renews no session.
    enum class Refusal { None, NoSession, UnknownDestination };
    struct Routing {
        ipv4::Endpoint to{};
        Refusal refusal = Refusal::None;
    };
    Routing route(const frame::ID& src, const frame::ID& dst, const ipv4::Endpoint& from) const EXCLUDES(mu_);

    // How many sessions count now.
    std::size_t live() const EXCLUDES(mu_);

private:
    struct Session {
        ipv4::Endpoint addr;
        std::chrono::steady_clock::time_point seen;
        std::chrono::system_clock::time_point accepted;
    };
    // IDs come from any sender, so the tables hash them with a secret seed.
    using IDHash = seedhash::SeededHash;

    const std::chrono::nanoseconds timeout_;
    const Clock clock_;
    mutable sync::Mutex mu_;
    std::unordered_map<frame::ID, Session, IDHash> sessions_ GUARDED_BY(mu_);
    std::unordered_set<frame::ID, IDHash> removed_ GUARDED_BY(mu_);
    // How often each node's session was ended; a node never ended is absent (0).
    std::unordered_map<frame::ID, std::uint64_t, IDHash> ended_ GUARDED_BY(mu_);
};

}  // namespace tarnwick::relay
