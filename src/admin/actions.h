// What the admin API asks of the running server: the operator's actions, done
// as the control channel does them, and the figures only the running server
// holds. The program implements it over its store, relay and event log.
#pragma once

#include "control/answer.h"
#include "control/request.h"

#include <cstdint>
#include <string>

namespace tarnwick::admin {

// Counts that only grow while the server runs; the admin API turns them into
// rates and the last hour's history.
struct Counters {
    std::uint64_t registrations = 0;  // nodes that joined or registered again
    std::uint64_t datagrams = 0;      // data frames the relay forwarded
    std::uint64_t bytes = 0;          // their bytes
};

struct ServerFigures {
    std::int64_t relaySessions = 0;  // relay sessions that count now
    std::int64_t lastSave = 0;       // when the last good save ended, seconds since 1970; 0: none yet
    bool lastSaveFailed = false;     // the last save failed
    Counters counters;
};

class Actions {
public:
    virtual ~Actions() = default;
    // Carries out r as the control channel would; the events it makes name
    // the admin token tokenID.
    virtual control::Answer act(const control::Request& r, const std::string& tokenID) = 0;
    virtual ServerFigures figures() = 0;
};

}  // namespace tarnwick::admin
