// The events of the server with their fields, made in one place so that every
// part that emits one writes the same names in the same order. None of them
// takes a secret: a key is named by its ID ("network" for the network's own
// join key), a node by its ID.
#pragma once

#include "events/event.h"

#include <cstdint>
#include <string>

namespace tarnwick::events {

// A node registered for the first time: its ID, host name, address, and the
// key that admitted it.
Event nodeJoined(std::string nodeID, std::string hostname, std::string address, std::string keyID);
// A registered node registered again; tokenReplaced when it did not present
// its token and got a new one.
Event nodeReregistered(std::string nodeID, std::string hostname, bool tokenReplaced);
// A node removed; by names who or what removed it: "operator", "prune" or
// "ephemeral".
Event nodeRemoved(std::string nodeID, std::string by);

// Join keys of their own, named by ID, and the network's join key.
Event keyCreated(std::string keyID);
Event keyRevoked(std::string keyID);
// A key that admitted its last node.
Event keySpent(std::string keyID);
Event keyRotated();
Event keyDisabled();

// A save of the state failed with this message (which names no secret).
Event saveFailed(std::string message);

// This server serves now, or stands by while another serves.
Event serverActive();
Event serverStandby();

}  // namespace tarnwick::events
