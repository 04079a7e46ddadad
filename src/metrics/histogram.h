// A histogram of whole-number observations (nanoseconds, changes, ...) in
// fixed buckets. Observing is two relaxed atomic additions; the buckets are
// made cumulative only when read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick::metrics {

struct HistogramSnapshot {
    std::vector<std::uint64_t> bounds;      // upper bounds, ascending, in the observed unit
    std::vector<std::uint64_t> cumulative;  // observations <= each bound; one more entry for +Inf
    std::uint64_t sum = 0;
    std::uint64_t count() const { return cumulative.back(); }
};

class Histogram {
public:
    // bounds: ascending upper bounds of the buckets; +Inf is implied.
    explicit Histogram(std::vector<std::uint64_t> bounds);

    void observe(std::uint64_t value);
    void observe(std::chrono::nanoseconds took) { observe(static_cast<std::uint64_t>(took.count())); }

    // The count is the sum of the buckets, so it always matches the +Inf bucket.
    HistogramSnapshot snapshot() const;

private:
    const std::vector<std::uint64_t> bounds_;
    const std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // one per bound, then +Inf
    std::atomic<std::uint64_t> sum_{0};
};

// Bucket bounds in nanoseconds for durations from half a millisecond
// (an HTTP answer) to ten seconds (a save of a very large state).
std::vector<std::uint64_t> durationBounds();

}  // namespace tarnwick::metrics
