/*
 * Stores each node's last accepted address under one mutex and judges its age only when asked, so
 * an expired session stays stored until replaced, ended or removed. A caller reads generation,
 * checks the session frame without this lock, then calls record, which does nothing if end or
 * remove came in between. Forwarding goes through route, which changes nothing.
 */
#include "relay/session_table.h"

namespace tarnwick::relay {

// removed_ and ended_ copy the seeded hasher from sessions_, so sessions_ must stay declared
// before them.
SessionTable::SessionTable(std::chrono::nanoseconds timeout, Clock clock)
    : timeout_(timeout),
      clock_(std::move(clock)),
      sessions_(0, IDHash(seedhash::newSeed())),
      removed_(0, sessions_.hash_function()),
      ended_(0, sessions_.hash_function()) {}

std::uint64_t SessionTable::generation(const frame::ID& id) const {
    sync::Lock lock(mu_);
    auto it = ended_.find(id);
    return it == ended_.end() ? 0 : it->second;
}

void SessionTable::record(const frame::ID& id, const ipv4::Endpoint& addr, std::uint64_t checkedAt) {
    sync::Lock lock(mu_);
    if (removed_.contains(id)) return;
    // If 0 was read before the check and end has since made the count 1, the result is dropped; a
    // check begun afterwards reads 1 and is recorded.
    if (auto it = ended_.find(id); it != ended_.end() && it->second != checkedAt) return;
    sessions_.insert_or_assign(id, Session{addr, clock_(), std::chrono::system_clock::now()});
}

void SessionTable::end(const frame::ID& id) {
    sync::Lock lock(mu_);
    sessions_.erase(id);
    ++ended_[id];
}

void SessionTable::remove(const frame::ID& id) {
    sync::Lock lock(mu_);
    sessions_.erase(id);
    removed_.insert(id);
}

std::optional<SessionState> SessionTable::lookup(const frame::ID& id) const {
    std::optional<Session> found;
    {
        sync::Lock lock(mu_);
        if (auto it = sessions_.find(id); it != sessions_.end()) found = it->second;
    }
    if (!found) return std::nullopt;
    // An expired session still gives a state, with live false; an age of exactly timeout_ is live.
    return SessionState{clock_() - found->seen <= timeout_, found->accepted};
}

SessionTable::Routing SessionTable::route(const frame::ID& src, const frame::ID& dst,
                                          const ipv4::Endpoint& from) const {
    std::optional<Session> to, by;
    {
        sync::Lock lock(mu_);
        if (auto it = sessions_.find(dst); it != sessions_.end()) to = it->second;
        if (auto it = sessions_.find(src); it != sessions_.end()) by = it->second;
    }
    auto now = clock_();
    // The sender is judged first, so one without a session learns nothing about dst.
    if (!by || by->addr.addr != from.addr || by->addr.port != from.port || now - by->seen > timeout_) {
        return {{}, Refusal::NoSession};
    }
    if (!to || now - to->seen > timeout_) return {{}, Refusal::UnknownDestination};
    return {to->addr, Refusal::None};
}

std::size_t SessionTable::live() const {
    const auto now = clock_();
    sync::Lock lock(mu_);
    std::size_t n = 0;
    // A session recorded after now was read has a negative age and counts.
    for (const auto& [id, session] : sessions_) n += now - session.seen <= timeout_;
    return n;
}

}  // namespace tarnwick::relay
