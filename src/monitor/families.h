// The server's own metric families and the process's, written at a scrape
// from the counts and from the store and the relay as they are now.
#pragma once

#include "coord/store.h"
#include "coord/store_stats.h"
#include "metrics/exposition.h"
#include "monitor/http_counts.h"
#include "relay/server.h"
#include "relay/stats.h"

namespace monitor {

struct Sources {
    coord::Store& store;
    const coord::StoreStats& storeStats;
    const relay::Server& relay;
    const relay::Stats& relayStats;
    const HttpCounts& http;
};

void writeFamilies(const Sources& sources, metrics::Exposition& out);

}  // namespace monitor
