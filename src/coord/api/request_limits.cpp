#include "coord/api/request_limits.h"

#include "httpserve/client_address.h"

namespace tarnwick::coord {

namespace {

using namespace std::chrono_literals;
using ratelimit::Clock;

// A limit of n a minute, all usable at once.
ratelimit::Rule perMinute(std::size_t n) { return {n, Clock::duration(1min) / static_cast<Clock::rep>(n)}; }

// Retry-After counts whole seconds, rounded up so that a client waiting that
// long is let in.
std::optional<std::chrono::seconds> wholeSeconds(std::optional<Clock::duration> wait) {
    if (!wait) return std::nullopt;
    return std::max(1s, std::chrono::ceil<std::chrono::seconds>(*wait));
}

}  // namespace

RequestLimits::RequestLimits(RequestLimitRules rules)
    : wrongKeys_(perMinute(std::max<std::size_t>(rules.wrongKeysPerMinute, 1)), LimitTableCapacity),
      endpointChanges_({rules.endpointBurst, rules.endpointInterval}, LimitTableCapacity) {
    if (rules.registrationsPerMinute > 0) {
        registrations_.emplace(perMinute(rules.registrationsPerMinute), LimitTableCapacity);
    }
}

std::optional<std::chrono::seconds> RequestLimits::joinRefused(const httpserve::Request& r) {
    return wholeSeconds(wrongKeys_.check(sourceKey(r), Clock::now()));
}

std::optional<std::chrono::seconds> RequestLimits::takeRegistration(const httpserve::Request& r) {
    if (!registrations_) return std::nullopt;
    return wholeSeconds(registrations_->take(sourceKey(r), Clock::now()));
}

std::optional<std::chrono::seconds> RequestLimits::takeEndpointChange(std::string_view node) {
    return wholeSeconds(endpointChanges_.take(node, Clock::now()));
}

void RequestLimits::wrongKey(const httpserve::Request& r) { wrongKeys_.charge(sourceKey(r), Clock::now()); }

std::string sourceKey(const httpserve::Request& r) {
    auto single = httpserve::parseAddressRange(r.clientAddress);
    if (!single.ok()) return r.clientAddress;  // never the case for an address the server filled in
    if (single->base.is_v4()) return single->base.to_string();
    return httpserve::parseAddressRange(r.clientAddress + "/64")->base.to_string();
}

}  // namespace tarnwick::coord
