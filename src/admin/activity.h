// The server's recent activity from counters sampled at a steady pace: the
// rates of the last interval and the last hour minute by minute, for the
// admin console's overview and chart.
#pragma once

#include "admin/actions.h"
#include "jsontext/fields.h"
#include "sync/mutex.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tarnwick::admin {

// One minute of the last hour.
struct Minute {
    std::string start;  // RFC 3339 UTC time of the minute's start
    std::int64_t registrations = 0;
    std::int64_t datagrams = 0;
    std::int64_t bytes = 0;
};

constexpr auto jsonFields(const Minute*) {
    using jsontext::always;
    return std::tuple{always("start", &Minute::start), always("registrations", &Minute::registrations),
                      always("datagrams", &Minute::datagrams), always("bytes", &Minute::bytes)};
}

struct Rates {
    std::int64_t datagramsPerSecond = 0;
    std::int64_t bytesPerSecond = 0;
};

class Activity {
public:
    using WallClock = std::chrono::system_clock;
    static constexpr int HourMinutes = 60;

    // Takes one sample of counters taken at `now`.
    void sample(WallClock::time_point now, const Counters& counters) EXCLUDES(mu_);
    // Per second between the last two samples; zero before there are two.
    Rates rates() const EXCLUDES(mu_);
    // The 60 minutes up to the one that holds `now`, oldest first: what the
    // counters grew by between samples, given to the minute of the later one.
    std::vector<Minute> lastHour(WallClock::time_point now) const EXCLUDES(mu_);

private:
    struct Sample {
        WallClock::time_point at;
        Counters counters;
    };
    mutable sync::Mutex mu_;
    std::deque<Sample> samples_ GUARDED_BY(mu_);  // oldest first, an hour and a minute of them
};

}  // namespace tarnwick::admin
