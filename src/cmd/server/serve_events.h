// What the serve command waits for: an interrupt, or the result of one of its
// two workers. Each worker puts exactly one result; there is room for both,
// so a worker never blocks, even after nobody waits any more.
#pragma once

#include "errs/error.h"
#include "sync/mutex.h"

#include <chrono>
#include <condition_variable>
#include <deque>

namespace tarnwick::cmd {

class ServeEvents {
public:
    void putResult(errs::Error result) EXCLUDES(mu_);
    void interrupt() EXCLUDES(mu_);

    struct Event {
        bool interrupted = false;
        errs::Error result;  // a worker's result when not interrupted
    };
    // Waits for an interrupt or a worker result; when both are there, the
    // interrupt is taken.
    Event wait() EXCLUDES(mu_);
    // Waits up to timeout for an interrupt; true when one has arrived.
    bool waitForInterrupt(std::chrono::milliseconds timeout) EXCLUDES(mu_);
    // The results put and not yet taken by wait, oldest first; they are
    // taken with this call.
    std::deque<errs::Error> takeResults() EXCLUDES(mu_);

private:
    sync::Mutex mu_;
    std::condition_variable changed_;
    std::deque<errs::Error> results_ GUARDED_BY(mu_);
    bool interrupted_ GUARDED_BY(mu_) = false;
};

}  // namespace tarnwick::cmd
