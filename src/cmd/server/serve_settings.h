// The serve command's flags, and the settings they give once checked.
#pragma once

#include "coord/api/request_limits.h"
#include "errs/error.h"
#include "events/line_format.h"
#include "flags/flagset.h"
#include "httpserve/server.h"

#include <chrono>
#include <string>

namespace tarnwick::cmd {

struct ServeSettings {
    std::string relayAddress;      // where the relay listens
    std::string advertise;         // host nodes use to reach this server
    bool proofOnly = false;        // the relay takes session frames with a proof only
    std::string metricsAddress;    // empty: no metrics listener
    std::string adminAddress;      // empty: no admin listener
    std::string givenKey;          // the join key given on start; empty: none
    httpserve::ServerOptions http;  // the API's listener; its observer is set once the routes are known
    coord::RequestLimitRules limitRules;
    events::Format logFormat = events::Format::Logfmt;  // how event lines are written
    std::chrono::seconds ephemeralAfter{1800};  // ephemeral nodes unseen this long are removed
};

// Adds serve's flags to set.
void defineServeFlags(flags::FlagSet& set);

// The settings of parsed flags, or why they are refused.
errs::Result<ServeSettings> readServeSettings(const flags::FlagSet& set);

}  // namespace tarnwick::cmd
