// The text form of a listen address: "host:port".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errs/error.h"

namespace tarnwick::httpserve {

struct ListenAddress {
    std::string host;  // an IP address (IPv6 without brackets), a name, or empty for all addresses
    std::uint16_t port = 0;
};

// Splits "host:port". The host is an IPv4 address, a bracketed IPv6 address,
// a name, or empty; the port is decimal. Empty text stands for ":80".
errs::Result<ListenAddress> parseListenAddress(std::string_view text);

}  // namespace tarnwick::httpserve
