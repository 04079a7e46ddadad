#include "cmd/server/admin_actions.h"

namespace tarnwick::cmd {

control::Answer AdminActions::act(const control::Request& r, const std::string& tokenID) {
    ServingState serving = serving_;
    serving.adminTokenID = tokenID;
    return cmd::act(store_, r, &serving);
}

admin::ServerFigures AdminActions::figures() {
    admin::ServerFigures f;
    f.relaySessions = static_cast<std::int64_t>(serving_.relay.liveSessions());
    f.lastSave = storeStats_.lastSaveSuccess.value();
    f.lastSaveFailed = storeStats_.lastSaveFailed.load();
    f.counters.registrations = serving_.eventLog.count(events::Kind::NodeJoined) +
                               serving_.eventLog.count(events::Kind::NodeReregistered);
    f.counters.datagrams = relayStats_.forwarded.value();
    f.counters.bytes = relayStats_.forwardedBytes.value();
    return f;
}

}  // namespace tarnwick::cmd
