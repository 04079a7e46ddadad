// The text form of a listen address, "host:port", as the HTTP listener, the
// relay and the serve command read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errs/error.h"

namespace tarnwick::hostport {

struct HostPort {
    std::string host;  // an IP address (IPv6 without brackets), a name, or empty for all addresses
    std::uint16_t port = 0;
};

// Splits "host:port" at the last colon. The host is an IPv4 address, a
// bracketed IPv6 address, a name, or empty; the port is one or more decimal
// digits (leading zeros allowed) with a value up to 65535. Errors read
// "address TEXT: REASON".
errs::Result<HostPort> parseHostPort(std::string_view text);

// One or more decimal digits, no sign, with a value up to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text);

}  // namespace tarnwick::hostport
