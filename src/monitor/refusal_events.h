// Tells an event summary of every refused registration, classified as the
// metrics classify them, and passes everything on to the next observer (the
// HTTP counts, when metrics are on).
#pragma once

#include "events/refusal_summary.h"
#include "httpserve/observer.h"

namespace tarnwick::monitor {

class RefusalEvents : public httpserve::ServerObserver {
public:
    // next may be none; both must outlive this observer.
    RefusalEvents(events::RefusalSummary& summary, httpserve::ServerObserver* next) : summary_(summary), next_(next) {}

    void connectionOpened() override;
    void connectionClosed() override;
    void requestAnswered(std::string_view route, int status, std::chrono::nanoseconds took) override;

private:
    events::RefusalSummary& summary_;
    httpserve::ServerObserver* const next_;
};

}  // namespace tarnwick::monitor
