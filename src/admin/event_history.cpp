#include "admin/event_history.h"

#include "events/line_format.h"
#include "jsontext/writer.h"

namespace tarnwick::admin {

EventHistory::EventHistory(events::Log& log) : follower_(log.follow(/*withKept=*/true)) {}

void EventHistory::pump(Clock::time_point now) {
    std::vector<Due> due;
    {
        sync::Lock lock(mu_);
        takeFreshLocked();
        due = dueLocked(now);
    }
    for (Due& d : due) d.reply(std::move(d.answer));
}

void EventHistory::answer(std::uint64_t after, Clock::duration wait, httpserve::Reply reply) {
    httpserve::Response now;
    {
        sync::Lock lock(mu_);
        takeFreshLocked();
        if (after != 0 && after == last_ && wait.count() > 0 && !stopped_) {
            waiting_.push_back({after, Clock::now() + wait, std::move(reply)});
            return;
        }
        now = bodyAfterLocked(after);
    }
    reply(std::move(now));
}

void EventHistory::stop() {
    std::vector<Due> due;
    {
        sync::Lock lock(mu_);
        stopped_ = true;
        due = dueLocked(Clock::now());
    }
    for (Due& d : due) d.reply(std::move(d.answer));
}

// The follower has a lock of its own and never calls back, so it may be
// asked under this one.
void EventHistory::takeFreshLocked() {
    for (const events::Event& e : follower_->take()) {
        lines_.push_back(events::formatLine(e, events::Format::Json, /*withTime=*/true));
        ++last_;
        if (lines_.size() > Kept) lines_.pop_front();
    }
}

std::vector<EventHistory::Due> EventHistory::dueLocked(Clock::time_point now) {
    std::vector<Due> due;
    std::erase_if(waiting_, [&](Waiting& w) REQUIRES(mu_) {
        if (!stopped_ && w.after == last_ && now < w.deadline) return false;
        due.push_back({std::move(w.reply), bodyAfterLocked(w.after)});
        return true;
    });
    return due;
}

// {"last":N,"events":[...]}: the events after `after`, oldest first, each as
// its JSON line; all that are kept when after is 0 or names none kept.
httpserve::Response EventHistory::bodyAfterLocked(std::uint64_t after) const {
    const std::uint64_t first = last_ - lines_.size();  // the number before the oldest kept
    std::size_t from = 0;
    if (after != 0 && after <= last_ && after >= first) from = static_cast<std::size_t>(after - first);
    jsontext::Writer w(jsontext::Layout::Compact);
    w.beginObject();
    w.name("last");
    w.integer(static_cast<std::int64_t>(last_));
    w.name("events");
    w.beginArray();
    for (std::size_t i = from; i < lines_.size(); ++i) {
        const std::string& line = lines_[i];
        w.value([&line](std::string& out) { out += line; });
    }
    w.endArray();
    w.endObject();
    w.endLine();
    httpserve::Response r;
    r.set("Content-Type", "application/json");
    r.body = w.take();
    return r;
}

}  // namespace tarnwick::admin
