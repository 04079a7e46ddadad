// The admin API under /admin/api/: the network at a glance, its nodes, its
// join keys and its events, for the console and for scripts. Every route
// checks the admin token before anything else, and every answer is JSON.
#pragma once

#include "admin/actions.h"
#include "admin/activity.h"
#include "admin/event_history.h"
#include "admin/token_check.h"
#include "coord/store.h"
#include "httpserve/router.h"

namespace tarnwick::admin {

// What the routes use; each part must outlive the router's server.
struct ApiParts {
    coord::Store& store;
    Actions& actions;
    TokenCheck& tokens;
    EventHistory& events;
    Activity& activity;
};

void addApiRoutes(httpserve::Router& router, const ApiParts& parts);

}  // namespace tarnwick::admin
