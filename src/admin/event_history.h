// The server's events as the admin API gives them: numbered from 1 in the
// order they came, the last Kept of them, and requests that wait for an event
// after the one they hold (a long poll, answered without holding a thread).
#pragma once

#include "events/log.h"
#include "httpserve/message.h"
#include "sync/mutex.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::admin {

class EventHistory {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t Kept = events::Log::Kept;

    // Follows log from now on, starting with the events it keeps. log must
    // outlive the history.
    explicit EventHistory(events::Log& log);

    // Takes the events that came since the last call, then answers each
    // waiting request that has an event after its own now, or whose time is
    // up, or every one once stopped.
    void pump(Clock::time_point now) EXCLUDES(mu_);
    // Answers with the kept events after number `after` (all of them when
    // `after` is 0 or beyond the last, as after a restart); with none yet
    // and a wait, answers once one comes or the wait is over.
    void answer(std::uint64_t after, Clock::duration wait, httpserve::Reply reply) EXCLUDES(mu_);
    // Answers every waiting request and waits no more: before the listener
    // shuts down.
    void stop() EXCLUDES(mu_);

private:
    struct Waiting {
        std::uint64_t after = 0;
        Clock::time_point deadline;
        httpserve::Reply reply;
    };
    struct Due {
        httpserve::Reply reply;
        httpserve::Response answer;
    };
    // Numbers and keeps the events the follower has for us.
    void takeFreshLocked() REQUIRES(mu_);
    httpserve::Response bodyAfterLocked(std::uint64_t after) const REQUIRES(mu_);
    std::vector<Due> dueLocked(Clock::time_point now) REQUIRES(mu_);

    std::unique_ptr<events::Follower> follower_;
    mutable sync::Mutex mu_;
    std::deque<std::string> lines_ GUARDED_BY(mu_);  // JSON lines, the last numbered last_
    std::uint64_t last_ GUARDED_BY(mu_) = 0;
    std::vector<Waiting> waiting_ GUARDED_BY(mu_);
    bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace tarnwick::admin
