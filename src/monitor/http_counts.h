// Counts the HTTP API's connections and answers: requests by route and status
// class, answer times by route, and refused registrations by reason. Routes not named at construction, and
// answers the server or router gave on their own, count as route "other".
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpserve/observer.h"
#include "metrics/counter.h"
#include "metrics/exposition.h"
#include "metrics/histogram.h"

namespace tarnwick::monitor {

// The reason a registration was refused, as the metrics and the event log
// name it (bad_body, bad_key, no_address, rate_limited, not_saved), when
// route is the registration's and status is a refusal; empty otherwise.
std::string_view registrationRefusal(std::string_view route, int status);

class HttpCounts : public httpserve::ServerObserver {
public:
    explicit HttpCounts(const std::vector<std::string>& routes);

    void connectionOpened() override { open_.add(1); }
    void connectionClosed() override { open_.add(-1); }
    void requestAnswered(std::string_view route, int status, std::chrono::nanoseconds took) override;

    void write(metrics::Exposition& out) const;

private:
    struct RouteCounts {
        std::string route;
        std::array<metrics::Counter, 4> byClass;  // 2xx to 5xx
        metrics::Histogram duration{metrics::durationBounds()};
    };
    RouteCounts& countsOf(std::string_view route);

    std::vector<std::unique_ptr<RouteCounts>> routes_;  // the named routes, then "other"
    // Registrations refused, by the status that names the reason: 400 a body
    // that is not a registration, 401 a wrong join key, 409 no address to
    // give, 429 a source over its limit, 500 a change not saved.
    std::array<metrics::Counter, 5> refusedRegistrations_;
    metrics::Gauge open_;
};

}  // namespace tarnwick::monitor
