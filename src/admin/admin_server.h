// The admin listener: an HTTP server of its own that serves the admin API and
// the console and nothing else, and a thread that keeps the event history
// and the activity figures up to date.
#pragma once

#include "admin/actions.h"
#include "admin/activity.h"
#include "admin/event_history.h"
#include "admin/token_check.h"
#include "coord/api/request_limits.h"
#include "coord/store.h"
#include "errs/error.h"
#include "events/log.h"
#include "httpserve/server.h"
#include "sync/mutex.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::admin {

// What the listener serves; each part must outlive it.
struct AdminSources {
    coord::Store& store;
    Actions& actions;
    events::Log& eventLog;
    coord::RequestLimitRules limits;  // for wrong admin tokens, as for wrong join keys
    // Proxies whose X-Forwarded-For names the client, so that wrong tokens
    // are counted per client behind the TLS proxy too.
    std::vector<httpserve::AddressRange> trustedProxies;
};

class AdminServer {
public:
    // Binds address and serves on threads of its own. A listen failure is
    // given as "admin: " and the listener's message.
    static errs::Result<std::unique_ptr<AdminServer>> open(const std::string& address, AdminSources sources);
    // Stops as stop() does.
    ~AdminServer();
    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    // Answers the requests waiting for events, stops the listener (letting
    // answers in progress finish for up to a second) and joins its threads.
    // Later calls do nothing.
    void stop() EXCLUDES(mu_);

    std::uint16_t port() const { return server_.port(); }

private:
    AdminServer(const std::string& address, AdminSources sources);
    // Pumps the event history often and samples the activity now and then,
    // until stopped.
    void tick() EXCLUDES(mu_);

    AdminSources sources_;
    TokenCheck tokens_;
    EventHistory history_;
    Activity activity_;
    httpserve::Server server_;

    sync::Mutex mu_;
    std::condition_variable wake_;
    bool stopping_ GUARDED_BY(mu_) = false;
    std::thread ticker_;
    std::thread worker_;
};

}  // namespace tarnwick::admin
