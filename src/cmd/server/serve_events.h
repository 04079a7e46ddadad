// What the serve command waits for: an interrupt, or the result of one of its
// two workers. Each worker puts exactly one result; there is room for both,
// so a worker never blocks, even after nobody waits any more.
#pragma once

#include "errs/error.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarnwick::cmd {

class ServeEvents {
public:
    void putResult(errs::Error result);
    void interrupt();

    struct Event {
        bool interrupted = false;
        errs::Error result;  // a worker's result when not interrupted
    };
    // Waits for an interrupt or a worker result; when both are there, the
    // interrupt is taken.
    Event wait();
    // Waits up to timeout for an interrupt; true when one has arrived.
    bool waitForInterrupt(std::chrono::milliseconds timeout);
    // The results put and not yet taken by wait, oldest first; they are
    // taken with this call.
    std::deque<errs::Error> takeResults();

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<errs::Error> results_;
    bool interrupted_ = false;
};

}  // namespace tarnwick::cmd
