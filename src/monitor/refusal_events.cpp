/*
 * Hands each callback to the next observer first, or to nobody when next_ is null; an answered
 * request is then classified, and an empty reason leaves the summary untouched.
 */
#include "monitor/refusal_events.h"

#include "monitor/http_counts.h"

namespace tarnwick::monitor {

void RefusalEvents::connectionOpened() {
    if (next_) next_->connectionOpened();
}

void RefusalEvents::connectionClosed() {
    if (next_) next_->connectionClosed();
}

void RefusalEvents::requestAnswered(std::string_view route, int status, std::chrono::nanoseconds took) {
    if (next_) next_->requestAnswered(route, status, took);
    if (const std::string_view reason = registrationRefusal(route, status); !reason.empty()) summary_.note(reason);
}

}  // namespace tarnwick::monitor
