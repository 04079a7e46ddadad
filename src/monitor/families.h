// The server's own metric families and the process's, written at a scrape
// from the counts and from the store and the relay as they are now.
#pragma once

#include "coord/store.h"
#include "coord/store_stats.h"
#include "events/log.h"
#include "metrics/exposition.h"
#include "metrics/health.h"
#include "monitor/http_counts.h"
#include "relay/server.h"
#include "relay/stats.h"

#include <atomic>

namespace tarnwick::monitor {

struct Sources {
    coord::Store& store;
    const coord::StoreStats& storeStats;
    const relay::Server& relay;
    const relay::Stats& relayStats;
    const HttpCounts& http;
    const events::Log& events;
};

// Where the metrics listener finds the sources. The listener starts before
// the store is open, so it starts with none: until the server publishes them,
// a scrape shows the process's families only.
class SourcesSlot {
public:
    // sources must outlive the listener, or be withdrawn only once it stopped.
    void publish(const Sources* sources) { sources_.store(sources, std::memory_order_release); }
    const Sources* get() const { return sources_.load(std::memory_order_acquire); }

private:
    std::atomic<const Sources*> sources_{nullptr};
};

// The server's families when there are sources; its build, its phase and the
// process's families always.
void writeFamilies(const Sources* sources, metrics::Phase phase, metrics::Exposition& out);

}  // namespace tarnwick::monitor
