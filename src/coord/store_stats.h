// What the store counts about its saves, when asked to. Only the saving
// thread adds; any thread may read.
#pragma once

#include <atomic>

#include "metrics/counter.h"
#include "metrics/histogram.h"

namespace tarnwick::coord {

struct StoreStats {
    metrics::Counter saves;
    metrics::Counter saveFailures;
    metrics::Histogram saveDuration{metrics::durationBounds()};          // nanoseconds
    metrics::Histogram changesPerSave{{1, 2, 4, 8, 16, 32, 64, 128, 256}};  // changes that one save made durable
    metrics::Gauge stateBytes;                                          // size of the last state file written
    metrics::Gauge lastSaveSuccess;  // when the last successful save ended, seconds since 1970
    std::atomic<bool> lastSaveFailed{false};
};

}  // namespace tarnwick::coord
