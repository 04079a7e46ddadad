// Counts kept on hot paths. Adding is one relaxed atomic operation and takes
// no lock; readers (a scrape) see a recent value, never a torn one.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarnwick::metrics {

// A count that only grows.
class Counter {
public:
    void add(std::uint64_t n = 1) { n_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t value() const { return n_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> n_{0};
};

// A count that only one thread ever adds to (the relay's serving thread):
// a plain load and store, no locked instruction, while other threads may
// still read it at any time.
class SingleWriterCounter {
public:
    void add(std::uint64_t n = 1) { n_.store(n_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
    std::uint64_t value() const { return n_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> n_{0};
};

// A level that goes up and down.
class Gauge {
public:
    void add(std::int64_t n) { v_.fetch_add(n, std::memory_order_relaxed); }
    void set(std::int64_t v) { v_.store(v, std::memory_order_relaxed); }
    std::int64_t value() const { return v_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> v_{0};
};

}  // namespace tarnwick::metrics
