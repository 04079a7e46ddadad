// The admin API's actions on the running server: the control channel's
// actions, with events that name the admin token, and the figures of the
// relay, the saves and the registrations.
#pragma once

#include "admin/actions.h"
#include "cmd/server/control_actions.h"
#include "coord/store.h"
#include "coord/store_stats.h"
#include "events/log.h"
#include "relay/server.h"
#include "relay/stats.h"

namespace tarnwick::cmd {

class AdminActions : public admin::Actions {
public:
    // Each part must outlive this.
    AdminActions(coord::Store& store, const ServingState& serving, const coord::StoreStats& storeStats,
                 const relay::Stats& relayStats)
        : store_(store), serving_(serving), storeStats_(storeStats), relayStats_(relayStats) {}

    control::Answer act(const control::Request& r, const std::string& tokenID) override;
    admin::ServerFigures figures() override;

private:
    coord::Store& store_;
    const ServingState& serving_;
    const coord::StoreStats& storeStats_;
    const relay::Stats& relayStats_;
};

}  // namespace tarnwick::cmd
