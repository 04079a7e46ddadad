#include "relay/session_table.h"

namespace relay {

SessionTable::SessionTable(std::chrono::nanoseconds timeout, Clock clock)
    : timeout_(timeout), clock_(std::move(clock)) {}

void SessionTable::record(const frame::ID& id, const ipv4::Endpoint& addr) {
    std::lock_guard lock(mu_);
    if (removed_.contains(id)) return;
    sessions_.insert_or_assign(id, Session{addr, clock_(), std::chrono::system_clock::now()});
}

void SessionTable::remove(const frame::ID& id) {
    std::lock_guard lock(mu_);
    sessions_.erase(id);
    removed_.insert(id);
}

std::optional<SessionState> SessionTable::lookup(const frame::ID& id) const {
    std::optional<Session> found;
    {
        std::lock_guard lock(mu_);
        if (auto it = sessions_.find(id); it != sessions_.end()) found = it->second;
    }
    if (!found) return std::nullopt;
    return SessionState{clock_() - found->seen <= timeout_, found->accepted};
}

std::optional<ipv4::Endpoint> SessionTable::route(const frame::ID& src, const frame::ID& dst,
                                                  const ipv4::Endpoint& from) const {
    std::optional<Session> to, by;
    {
        std::lock_guard lock(mu_);
        if (auto it = sessions_.find(dst); it != sessions_.end()) to = it->second;
        if (auto it = sessions_.find(src); it != sessions_.end()) by = it->second;
    }
    if (!to || !by) return std::nullopt;
    if (by->addr.addr != from.addr || by->addr.port != from.port) return std::nullopt;
    auto now = clock_();
    if (now - to->seen > timeout_ || now - by->seen > timeout_) return std::nullopt;
    return to->addr;
}

}  // namespace relay
