// The relay's listen address: "host:port" resolved to one IPv4 address.
#pragma once

#include <string_view>

#include "errs/error.h"
#include "ipv4/ipv4.h"

namespace tarnwick::relay {

// The host is an IPv4 address, a name looked up for IPv4 addresses only (the
// first is taken), or empty for all local addresses; the port is a decimal
// number up to 65535 (hostport::parseHostPort). Lookup failures carry the
// system's message.
errs::Result<ipv4::Endpoint> resolveListenAddress(std::string_view addr);

}  // namespace tarnwick::relay
