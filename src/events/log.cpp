#include "events/log.h"

#include "logline/log.h"

#include <algorithm>

namespace tarnwick::events {

Follower::~Follower() { log_.unfollow(this); }

std::vector<Event> Follower::take() {
    sync::Lock lock(mu_);
    std::vector<Event> taken = std::exchange(queue_, {});
    if (dropped_ > 0) {
        taken.push_back(Event::make(Kind::EventsDropped).number("count", dropped_));
        dropped_ = 0;
    }
    return taken;
}

// The marker goes where the dropped events would have been: after what was
// queued before them and before what comes after.
void Follower::push(const Event& e) {
    sync::Lock lock(mu_);
    if (queue_.size() >= Log::FollowerQueue) {
        ++dropped_;
        return;
    }
    if (dropped_ > 0) {
        queue_.push_back(Event::make(Kind::EventsDropped).number("count", dropped_));
        dropped_ = 0;
    }
    queue_.push_back(e);
}

Log::Log(Format format, LineWriter write) : format_(format), write_(std::move(write)) {}

// Under the mutex, so that the process log, the kept events and every
// follower see the events in one order.
void Log::emit(Event e) {
    const std::string line = formatLine(e, format_, /*withTime=*/false);
    counts_[static_cast<std::size_t>(e.kind)].add();
    sync::Lock lock(mu_);
    if (write_) {
        write_(line);
    } else {
        logline::line(line);
    }
    for (Follower* f : followers_) f->push(e);
    kept_.push_back(std::move(e));
    if (kept_.size() > Kept) kept_.pop_front();
}

std::vector<Event> Log::recent() const {
    sync::Lock lock(mu_);
    return {kept_.begin(), kept_.end()};
}

std::unique_ptr<Follower> Log::follow(bool withKept) {
    std::unique_ptr<Follower> f(new Follower(*this));
    sync::Lock lock(mu_);
    if (withKept) {
        for (const Event& e : kept_) f->push(e);
    }
    followers_.push_back(f.get());
    return f;
}

void Log::unfollow(Follower* f) {
    sync::Lock lock(mu_);
    followers_.erase(std::remove(followers_.begin(), followers_.end(), f), followers_.end());
}

}  // namespace tarnwick::events
