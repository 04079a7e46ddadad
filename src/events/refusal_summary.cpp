/*
 * Counts refused registrations by reason and hands summary events to a sink. note runs on the
 * callers' threads, while one ticker thread calls flush about ten times per window; both share the
 * map of reasons under mu_. Both release mu_ before they call the sink.
 */
#include "events/refusal_summary.h"

#include <utility>
#include <vector>

namespace tarnwick::events {

namespace {

Event refusedEvent(const std::string& reason, std::uint64_t count) {
    return Event::make(Kind::RegistrationsRefused).text("reason", reason).number("count", count);
}

}  // namespace

RefusalSummary::RefusalSummary(Sink& sink, Clock::duration window)
    : sink_(sink), window_(window), ticker_([this] { tick(); }) {}

RefusalSummary::~RefusalSummary() {
    {
        sync::Lock lock(mu_);
        stopping_ = true;
        wake_.notify_all();
    }
    // The ticker must have ended before the last flush and before the members it uses are
    // destroyed.
    ticker_.join();
    flush(/*all=*/true);
}

void RefusalSummary::note(std::string_view reason) {
    const Clock::time_point now = Clock::now();
    {
        sync::Lock lock(mu_);
        auto found = reasons_.find(reason);
        // A new reason counts as last told one full window ago, so the difference below equals
        // window_, is not less than it, and the first refusal is told at once.
        if (found == reasons_.end()) found = reasons_.emplace(std::string(reason), Pending{0, now - window_}).first;
        Pending& p = found->second;
        ++p.count;
        if (now - p.lastLine < window_) return;
        p.lastLine = now;
        p.count = 0;
    }
    sink_.emit(refusedEvent(std::string(reason), 1));
}

void RefusalSummary::flush(bool all) {
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<std::string, std::uint64_t>> due;
    {
        sync::Lock lock(mu_);
        for (auto& [reason, p] : reasons_) {
            if (p.count == 0 || (!all && now - p.lastLine < window_)) continue;
            due.emplace_back(reason, std::exchange(p.count, 0));
            p.lastLine = now;
        }
    }
    for (auto& [reason, count] : due) sink_.emit(refusedEvent(reason, count));
}

// Looks a few times per window, so that a count waits little beyond its
// window's end.
void RefusalSummary::tick() {
    // 1 s for the default window of 10 s.
    const Clock::duration step = window_ / 10;
    for (;;) {
        {
            sync::Lock lock(mu_);
            // True only once stopping_ is set; a timeout gives false and goes on to flush, which
            // takes mu_ itself and so needs this lock released first.
            if (wake_.wait_for(lock.native(), step, [this]() REQUIRES(mu_) { return stopping_; })) return;
        }
        flush(/*all=*/false);
    }
}

}  // namespace tarnwick::events
