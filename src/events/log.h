// The server's event log: each event becomes one line of the process log,
// the last Kept events stay in memory for the events command, each kind is
// counted for the metrics, and followers get every new event.
//
// A follower that does not keep up never holds up the emitter: its queue
// holds at most FollowerQueue events, and what comes while it is full is
// dropped and replaced by one EventsDropped event with the count.
#pragma once

#include "events/event.h"
#include "events/line_format.h"
#include "events/sink.h"
#include "metrics/counter.h"
#include "sync/mutex.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tarnwick::events {

class Log;

// The new events for one reader, from the moment it began to follow.
class Follower {
public:
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // The events that came since the last take, oldest first.
    std::vector<Event> take() EXCLUDES(mu_);

private:
    friend class Log;
    explicit Follower(Log& log) : log_(log) {}
    void push(const Event& e) EXCLUDES(mu_);

    Log& log_;
    sync::Mutex mu_;
    std::vector<Event> queue_ GUARDED_BY(mu_);
    std::uint64_t dropped_ GUARDED_BY(mu_) = 0;
};

class Log : public Sink {
public:
    static constexpr std::size_t Kept = 1000;
    static constexpr std::size_t FollowerQueue = Kept;  // room for the kept events

    using LineWriter = std::function<void(std::string_view)>;

    // Writes each event's line in `format` through write (the process log
    // when none is given).
    explicit Log(Format format, LineWriter write = {});
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void emit(Event e) override EXCLUDES(mu_);

    // The last Kept events, oldest first.
    std::vector<Event> recent() const EXCLUDES(mu_);
    // How many events of kind were emitted.
    std::uint64_t count(Kind kind) const { return counts_[static_cast<std::size_t>(kind)].value(); }
    // A reader of every event emitted from now on, and first of the kept
    // ones when withKept is set: none is missed or seen twice between the
    // two. It must be released before the log goes.
    std::unique_ptr<Follower> follow(bool withKept = false) EXCLUDES(mu_);

private:
    friend class Follower;
    void unfollow(Follower* f) EXCLUDES(mu_);

    const Format format_;
    const LineWriter write_;
    std::array<metrics::Counter, KindCount> counts_;
    mutable sync::Mutex mu_;
    std::deque<Event> kept_ GUARDED_BY(mu_);
    std::vector<Follower*> followers_ GUARDED_BY(mu_);
};

}  // namespace tarnwick::events
