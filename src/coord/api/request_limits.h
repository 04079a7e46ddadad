// How often one source may try join keys and register, and one node change
// its endpoints. Each refusal says how long until the next try is allowed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "httpserve/message.h"
#include "ratelimit/rate_table.h"

namespace tarnwick::coord {

struct RequestLimitRules {
    std::size_t wrongKeysPerMinute = 10;        // then every request to register is refused for a while
    std::size_t endpointBurst = 20;             // endpoint changes of a node at once,
    std::chrono::milliseconds endpointInterval{1000};  // then one per interval
    std::size_t registrationsPerMinute = 0;     // per source; 0: no limit
};

// The most sources and nodes each limit keeps track of at once.
inline constexpr std::size_t LimitTableCapacity = 16384;

class RequestLimits {
public:
    explicit RequestLimits(RequestLimitRules rules);

    // Each gives nothing when the request may go on, else how long until it
    // may be tried again.
    //
    // A source that gave too many wrong join keys lately, whatever key it
    // gives now.
    std::optional<std::chrono::seconds> joinRefused(const httpserve::Request& r);
    // Counts a registration of the source (when they are limited).
    std::optional<std::chrono::seconds> takeRegistration(const httpserve::Request& r);
    // Counts an endpoint change of the node.
    std::optional<std::chrono::seconds> takeEndpointChange(std::string_view node);

    void wrongKey(const httpserve::Request& r);

private:
    ratelimit::RateTable wrongKeys_;
    std::optional<ratelimit::RateTable> registrations_;
    ratelimit::RateTable endpointChanges_;
};

// The key a request's source is limited under: its address, or for IPv6 its
// /64 (one site's share, in which one host may pick any address).
std::string sourceKey(const httpserve::Request& r);

}  // namespace tarnwick::coord
