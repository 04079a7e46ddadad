/*
 * Builds the server's events: each function starts from a kind and chains its fields in a fixed
 * order. Nothing is kept or emitted here, so the caller still has to hand the result to a Sink.
 * Text arguments come by value and are moved on into the chain.
 */
#include "events/records.h"

namespace tarnwick::events {

Event nodeJoined(std::string nodeID, std::string hostname, std::string address, std::string keyID) {
    return Event::make(Kind::NodeJoined)
        .text("node", std::move(nodeID))
        .text("hostname", std::move(hostname))
        .text("address", std::move(address))
        .text("key", std::move(keyID));
}

Event nodeReregistered(std::string nodeID, std::string hostname, bool tokenReplaced) {
    return Event::make(Kind::NodeReregistered)
        .text("node", std::move(nodeID))
        .text("hostname", std::move(hostname))
        .flag("token_replaced", tokenReplaced);
}

// by is written as given; the word is not checked here.
Event nodeRemoved(std::string nodeID, std::string by) {
    return Event::make(Kind::NodeRemoved).text("node", std::move(nodeID)).text("by", std::move(by));
}

Event keyCreated(std::string keyID) { return Event::make(Kind::KeyCreated).text("key", std::move(keyID)); }
Event keyRevoked(std::string keyID) { return Event::make(Kind::KeyRevoked).text("key", std::move(keyID)); }
Event keySpent(std::string keyID) { return Event::make(Kind::KeySpent).text("key", std::move(keyID)); }
// Takes no ID: the fixed word stands where the other key events carry one.
Event keyRotated() { return Event::make(Kind::KeyRotated).text("key", "network"); }
Event keyDisabled() { return Event::make(Kind::KeyDisabled).text("key", "network"); }

Event saveFailed(std::string message) { return Event::make(Kind::SaveFailed).text("error", std::move(message)); }

Event serverActive() { return Event::make(Kind::ServerActive); }
Event serverStandby() { return Event::make(Kind::ServerStandby); }

}  // namespace tarnwick::events
