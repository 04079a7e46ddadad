/*
 * Passes worker results and the interrupt between threads under one mutex and one condition
 * variable.
 */
#include "cmd/server/serve_events.h"

#include <utility>

namespace tarnwick::cmd {

void ServeEvents::putResult(errs::Error result) {
    sync::Lock lock(mu_);
    results_.push_back(std::move(result));
    // All waiters are woken because wait and waitForInterrupt share the condition variable but
    // wait for different things.
    changed_.notify_all();
}

void ServeEvents::interrupt() {
    sync::Lock lock(mu_);
    interrupted_ = true;
    changed_.notify_all();
}

ServeEvents::Event ServeEvents::wait() {
    sync::Lock lock(mu_);
    changed_.wait(lock.native(), [&]() REQUIRES(mu_) { return interrupted_ || !results_.empty(); });
    // The interrupt is never cleared, so each later wait returns it again at once and queued
    // results are left for takeResults.
    if (interrupted_) return {true, {}};
    Event e{false, std::move(results_.front())};
    results_.pop_front();
    return e;
}

bool ServeEvents::waitForInterrupt(std::chrono::milliseconds timeout) {
    sync::Lock lock(mu_);
    return changed_.wait_for(lock.native(), timeout, [&]() REQUIRES(mu_) { return interrupted_; });
}

std::deque<errs::Error> ServeEvents::takeResults() {
    sync::Lock lock(mu_);
    return std::exchange(results_, {});
}

}  // namespace tarnwick::cmd
