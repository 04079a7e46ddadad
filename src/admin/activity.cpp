/*
 * Keeps a short queue of counter samples and works out growth from neighbouring pairs.
 * AdminServer's ticker thread adds samples while request threads read them, so each method takes
 * the mutex before it touches the queue. Rates use the newest pair; the hourly history walks all
 * pairs.
 */
#include "admin/activity.h"

#include "datetext/date_text.h"

namespace tarnwick::admin {

namespace {

using namespace std::chrono_literals;

// The oldest minute shown began less than 60 minutes ago; the extra minute keeps an earlier sample
// to measure its first growth from.
constexpr auto Kept = 61min;

// A counter that went down counts as no growth; the unsigned difference would wrap to a huge
// number.
std::int64_t grewBy(std::uint64_t later, std::uint64_t earlier) {
    return later >= earlier ? static_cast<std::int64_t>(later - earlier) : 0;
}

}  // namespace

void Activity::sample(WallClock::time_point now, const Counters& counters) {
    sync::Lock lock(mu_);
    samples_.push_back({now, counters});
    while (!samples_.empty() && now - samples_.front().at > Kept) samples_.pop_front();
}

Rates Activity::rates() const {
    sync::Lock lock(mu_);
    if (samples_.size() < 2) return {};
    const Sample& a = samples_[samples_.size() - 2];
    const Sample& b = samples_.back();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count();
    if (ms <= 0) return {};
    // Growth of 40 over 5000 ms gives 40 * 1000 / 5000 = 8 per second; fractions are cut off.
    return {grewBy(b.counters.datagrams, a.counters.datagrams) * 1000 / ms,
            grewBy(b.counters.bytes, a.counters.bytes) * 1000 / ms};
}

std::vector<Minute> Activity::lastHour(WallClock::time_point now) const {
    const auto thisMinute = std::chrono::floor<std::chrono::minutes>(now);
    const auto first = thisMinute - std::chrono::minutes(HourMinutes - 1);
    std::vector<Minute> hour(HourMinutes);
    for (int i = 0; i < HourMinutes; ++i) hour[i].start = datetext::rfc3339(first + std::chrono::minutes(i));
    // The labels are made before the lock is taken, so that formatting holds up no sample.
    sync::Lock lock(mu_);
    for (std::size_t i = 1; i < samples_.size(); ++i) {
        const auto at = std::chrono::floor<std::chrono::minutes>(samples_[i].at);
        // This keeps the index below within 0 to 59. With 11:30 as the current minute, first is
        // 10:31 and a sample from 11:00 lands at index 29.
        if (at < first || at > thisMinute) continue;
        Minute& m = hour[static_cast<std::size_t>((at - first).count())];
        const Counters& a = samples_[i - 1].counters;
        const Counters& b = samples_[i].counters;
        m.registrations += grewBy(b.registrations, a.registrations);
        m.datagrams += grewBy(b.datagrams, a.datagrams);
        m.bytes += grewBy(b.bytes, a.bytes);
    }
    return hour;
}

}  // namespace tarnwick::admin
