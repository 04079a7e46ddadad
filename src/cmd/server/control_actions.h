// What the node and key commands do to the state, in one place for both ways
// of reaching it: a running server does it for a request on its control
// channel, and a command does it itself when no server runs.
#pragma once

#include "coord/store.h"
#include "control/answer.h"
#include "control/request.h"
#include "events/log.h"
#include "relay/server.h"

namespace tarnwick::cmd {

// What a running server knows beyond the stored state.
struct ServingState {
    relay::Server& relay;
    // The server took its join key from --auth-key, --auth-key-file or TARNWICK_AUTH_KEY.
    bool keyFromOverride = false;
    // On a database: the server's identity there; empty in a data directory.
    std::string databaseIdentity;
    // Where the server's events go, and the ones it keeps.
    events::Log& eventLog;
    // The admin token of an admin API request, named in the events its
    // action makes; empty for the control channel.
    std::string adminTokenID = {};
};

// Carries out r on the store and, when serving is given, on the running
// server's relay sessions and event log as well. The server's identity
// is the running server's to give; without one the answer names no database.
control::Answer act(coord::Store& store, const control::Request& r, const ServingState* serving);

// What the running server does once the store removed a node: its relay
// session ends, and the event log tells who removed it ("operator", "prune"
// or "ephemeral").
void forgetRemoved(const ServingState& serving, std::string_view nodeID, std::string_view by);

}  // namespace tarnwick::cmd
