// The running server put together: its parts made in the order they depend
// on each other, started, and stopped in an order written out in stop(), so
// that no part relies on the order in which members happen to be destroyed.
#pragma once

#include "admin/admin_server.h"
#include "cmd/server/admin_actions.h"
#include "cmd/server/control_actions.h"
#include "cmd/server/ephemeral_sweep.h"
#include "cmd/server/serve_events.h"
#include "cmd/server/serve_settings.h"
#include "cmd/server/store_choice.h"
#include "coord/api/api.h"
#include "coord/api/request_limits.h"
#include "coord/store.h"
#include "coord/store_stats.h"
#include "httpserve/server.h"
#include "control/channel.h"
#include "events/log.h"
#include "events/refusal_summary.h"
#include "metrics/health.h"
#include "monitor/families.h"
#include "monitor/http_counts.h"
#include "monitor/metrics_server.h"
#include "monitor/refusal_events.h"
#include "relay/server.h"
#include "relay/stats.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace tarnwick::cmd {

class ServerAssembly {
public:
    explicit ServerAssembly(ServeSettings settings);
    // Stops at once what still runs, then releases every part as stop() does.
    ~ServerAssembly();
    ServerAssembly(const ServerAssembly&) = delete;
    ServerAssembly& operator=(const ServerAssembly&) = delete;

    // Where the store's opening puts a lost database session and a standby's
    // interrupts, and what it tells of standing by.
    ServeEvents& events() { return events_; }
    metrics::Health& health() { return health_; }
    // Where what happens on the server is told, from its start on.
    events::Log& eventLog() { return eventLog_; }

    // With a metrics address, health and process metrics answer from here
    // on: while the store opens and while a standby waits, too.
    errs::Error startMetrics();
    // Makes the parts around the opened store: the join key, the relay, the
    // API and its HTTP listener, the metrics sources and the control channel
    // in dataDir. Refuses a store without an IP range.
    errs::Error assemble(OpenedStore opened, const std::string& dataDir);
    // Takes interrupts (if the store's opening did not already) and starts
    // the workers: relay, HTTP and control channel.
    void start();
    // Writes the banner to out, warns of a weak join key, tells health that
    // the server serves and the event log that it is the active one.
    void announce(std::ostream& out);
    // Waits for an interrupt or a worker's end.
    ServeEvents::Event waitForEvent() { return events_.wait(); }
    // Stops everything in order after event: the HTTP listener (within the
    // shutdown limit, or at once when a worker failed), the control channel,
    // the relay; joins the workers; then releases the parts. Gives the error
    // the process ends with: the failed worker's, else one a worker reported
    // while the server was stopping.
    errs::Error stop(ServeEvents::Event event);

private:
    // With an admin address, the admin listener over the store, the serving
    // state and the event log.
    errs::Error openAdmin();
    // Ends the workers, the HTTP listener by deadline, and joins them.
    void stopWorkers(std::chrono::steady_clock::time_point deadline);
    // Withdraws the metrics, ends the token watch and closes every part,
    // the store last and then its lock; each only if it was made.
    void release();

    ServeSettings settings_;
    const std::string httpAddress_;
    const std::vector<httpserve::AddressRange> trustedProxies_;  // the API's, for the admin listener too

    // What the parts count, what they note and what they wait on: made
    // first, so that they outlive the parts.
    coord::StoreStats storeStats_;
    relay::Stats relayStats_;
    metrics::Health health_;
    monitor::SourcesSlot sourcesSlot_;
    ServeEvents events_;
    events::Log eventLog_;
    std::optional<events::RefusalSummary> refusals_;
    std::optional<monitor::RefusalEvents> refusalEvents_;

    std::unique_ptr<monitor::MetricsServer> metrics_;
    std::optional<OpenedStore> opened_;
    std::string rangeCidr_;
    std::string joinKey_;
    std::unique_ptr<relay::Server> relay_;
    bool watchingTokens_ = false;
    std::string publicRelay_;
    std::optional<coord::RequestLimits> limits_;
    std::optional<coord::API> api_;
    std::optional<coord::MapWaiters> mapWaiters_;
    std::optional<monitor::HttpCounts> httpCounts_;
    std::optional<httpserve::Server> http_;
    std::optional<monitor::Sources> sources_;
    std::optional<ServingState> serving_;
    std::optional<EphemeralSweep> sweep_;
    std::unique_ptr<control::Listener> control_;  // none on a system without local sockets
    std::optional<AdminActions> adminActions_;
    std::unique_ptr<admin::AdminServer> admin_;  // none without an admin address

    bool running_ = false;
    std::thread relayWorker_;
    std::thread httpWorker_;
    std::thread controlWorker_;
    std::thread sweepWorker_;
};

}  // namespace tarnwick::cmd
