// The flags of `serve` that bound what clients may take: time-outs and
// connection caps of the HTTP server, and the API's rate limits.
#pragma once

#include "coord/api/request_limits.h"
#include "errs/error.h"
#include "flags/flagset.h"
#include "httpserve/server.h"

namespace tarnwick::cmd {

void defineLimitFlags(flags::FlagSet& set);

// Reads the parsed flags into the server's options and the API's rules; an
// error names the flag and what it takes.
errs::Error readLimitFlags(const flags::FlagSet& set, httpserve::ServerOptions& http,
                           coord::RequestLimitRules& rules);

}  // namespace tarnwick::cmd
