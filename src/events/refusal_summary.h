// Refused registrations as a summary per reason: the first refusal of a
// reason is told at once, and then at most one line per reason each window,
// with the count of refusals since the last line. A flood of wrong join keys
// thus costs a handful of lines, not one per request.
#pragma once

#include "events/sink.h"
#include "sync/mutex.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwick::events {

class RefusalSummary {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds DefaultWindow{10};

    // Emits registrations.refused events (fields reason and count) to sink,
    // which must outlive this summary.
    explicit RefusalSummary(Sink& sink, Clock::duration window = DefaultWindow);
    // Tells what is still counted, then stops.
    ~RefusalSummary();
    RefusalSummary(const RefusalSummary&) = delete;
    RefusalSummary& operator=(const RefusalSummary&) = delete;

    // One registration refused for reason. Safe on any thread.
    void note(std::string_view reason) EXCLUDES(mu_);

private:
    struct Pending {
        std::uint64_t count = 0;
        Clock::time_point lastLine;
    };
    // Tells every count whose window has passed, or every count when all is
    // set; outside the mutex.
    void flush(bool all) EXCLUDES(mu_);
    void tick() EXCLUDES(mu_);

    Sink& sink_;
    const Clock::duration window_;
    sync::Mutex mu_;
    std::condition_variable wake_;
    std::map<std::string, Pending, std::less<>> reasons_ GUARDED_BY(mu_);
    bool stopping_ GUARDED_BY(mu_) = false;
    std::thread ticker_;
};

}  // namespace tarnwick::events
