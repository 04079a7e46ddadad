/*
 * Finds an observation's bucket by binary search and adds to that one alone; a snapshot sums the
 * buckets upward. No lock joins the buckets and the sum, so a snapshot taken during an observation
 * may hold it in one and not the other.
 */
#include "metrics/histogram.h"

#include <algorithm>
#include <utility>

namespace tarnwick::metrics {

Histogram::Histogram(std::vector<std::uint64_t> bounds)
    : bounds_(std::move(bounds)), counts_(new std::atomic<std::uint64_t>[bounds_.size() + 1]) {
    for (std::size_t i = 0; i <= bounds_.size(); ++i) counts_[i].store(0, std::memory_order_relaxed);
}

void Histogram::observe(std::uint64_t value) {
    // Bounds are inclusive: with durationBounds, 1000000 goes to index 1 and 1000001 to index 2. A
    // value above the last bound gets the +Inf slot.
    const auto bucket = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
    counts_[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(value, std::memory_order_relaxed);
}

HistogramSnapshot Histogram::snapshot() const {
    HistogramSnapshot s{bounds_, {}, sum_.load(std::memory_order_relaxed)};
    s.cumulative.reserve(bounds_.size() + 1);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i <= bounds_.size(); ++i) {
        running += counts_[i].load(std::memory_order_relaxed);
        s.cumulative.push_back(running);
    }
    return s;
}

std::vector<std::uint64_t> durationBounds() {
    constexpr std::uint64_t ms = 1'000'000;
    return {ms / 2, ms, 5 * ms / 2, 5 * ms, 10 * ms, 25 * ms, 50 * ms, 100 * ms, 250 * ms, 500 * ms, 1000 * ms,
            2500 * ms, 5000 * ms, 10000 * ms};
}

}  // namespace tarnwick::metrics
