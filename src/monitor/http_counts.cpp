/*
 * Keeps a block of counters per route and finds it by name when an answer is reported. The
 * constructor fills the list of routes and nothing changes it afterwards, so it can be walked
 * without a lock while the atomic counters inside the blocks move. A refused registration is
 * counted a second time, by its reason.
 */
#include "monitor/http_counts.h"

namespace tarnwick::monitor {

namespace {

struct RefusalReason {
    int status;
    std::string_view reason;
};
// An entry's position is also the index of its counter in refusedRegistrations_, so a reason added
// here needs that array to grow too.
constexpr std::array<RefusalReason, 5> RefusalReasons{{
    {400, "bad_body"}, {401, "bad_key"}, {409, "no_address"}, {429, "rate_limited"}, {500, "not_saved"},
}};
constexpr std::string_view RegisterRoute = "/v1/register";

}  // namespace

std::string_view registrationRefusal(std::string_view route, int status) {
    if (route != RegisterRoute) return {};
    for (const RefusalReason& r : RefusalReasons) {
        if (r.status == status) return r.reason;
    }
    return {};
}

HttpCounts::HttpCounts(const std::vector<std::string>& routes) {
    for (const std::string& route : routes) {
        // Each block is allocated on its own because its atomics can be neither copied nor moved,
        // which a growing vector of blocks would require.
        routes_.push_back(std::make_unique<RouteCounts>());
        routes_.back()->route = route;
    }
    // This block has to come last: countsOf leaves it out of the search and returns it when no
    // name matches.
    routes_.push_back(std::make_unique<RouteCounts>());
    routes_.back()->route = "other";
}

// A handful of routes: a walk beats any index.
HttpCounts::RouteCounts& HttpCounts::countsOf(std::string_view route) {
    for (std::size_t i = 0; i + 1 < routes_.size(); ++i) {
        if (routes_[i]->route == route) return *routes_[i];
    }
    return *routes_.back();
}

void HttpCounts::requestAnswered(std::string_view route, int status, std::chrono::nanoseconds took) {
    RouteCounts& counts = countsOf(route);
    const int statusClass = status / 100;
    // Status 404 is class 4 and goes to counter 2. A status such as 101 has no counter, and the
    // check keeps it from indexing outside the array; its duration is still observed.
    if (statusClass >= 2 && statusClass <= 5) counts.byClass[statusClass - 2].add();
    counts.duration.observe(took);
    const std::string_view refused = registrationRefusal(route, status);
    // An answer that is no refusal has an empty reason, which equals no entry. A 429 on the
    // registration route gives rate_limited and adds to counter 3.
    for (std::size_t i = 0; i < RefusalReasons.size(); ++i) {
        if (RefusalReasons[i].reason == refused) refusedRegistrations_[i].add();
    }
}

void HttpCounts::write(metrics::Exposition& out) const {
    static constexpr std::array<std::string_view, 4> classNames{"2xx", "3xx", "4xx", "5xx"};
    out.family("tarnwick_http_requests_total", "counter", "HTTP API requests answered, by route and status class.");
    for (const auto& counts : routes_) {
        for (std::size_t c = 0; c < classNames.size(); ++c) {
            out.sample("tarnwick_http_requests_total", {{"route", counts->route}, {"code", classNames[c]}},
                       static_cast<double>(counts->byClass[c].value()));
        }
    }
    out.family("tarnwick_http_request_duration_seconds", "histogram",
               "Time from a request's header to the end of its answer, by route.");
    for (const auto& counts : routes_) {
        out.histogram("tarnwick_http_request_duration_seconds", {{"route", counts->route}}, counts->duration.snapshot(),
                      1e9);
    }
    out.family("tarnwick_registrations_refused_total", "counter",
               "Registrations refused, by reason: bad_body, bad_key, no_address (no range, or range full), "
               "rate_limited, not_saved.");
    for (std::size_t i = 0; i < RefusalReasons.size(); ++i) {
        out.sample("tarnwick_registrations_refused_total", {{"reason", RefusalReasons[i].reason}},
                   static_cast<double>(refusedRegistrations_[i].value()));
    }
    out.family("tarnwick_http_open_connections", "gauge", "HTTP API connections open now.");
    out.sample("tarnwick_http_open_connections", {}, static_cast<double>(open_.value()));
}

}  // namespace tarnwick::monitor
