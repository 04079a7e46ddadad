// Strict parsing and formatting of IPv4 addresses, prefixes and endpoints.
// Addresses are 32-bit numbers whose most significant byte is the first number
// of the dotted-quad text. Parsers accept only decimal numbers without leading
// zeros, so every accepted text has one meaning on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::ipv4 {

using Addr = std::uint32_t;

struct Prefix {
    Addr addr = 0;
    int bits = 0;
};

struct Endpoint {
    Addr addr = 0;
    std::uint16_t port = 0;
};

// Four numbers from 0 to 255 without leading zeros ("0" alone is allowed).
std::optional<Addr> parseAddr(std::string_view text);
std::string formatAddr(Addr addr);

// An address, a slash (the last one in the text) and a length from 0 to 32
// written without a sign or leading zeros. The address is kept as written.
std::optional<Prefix> parsePrefix(std::string_view text);
std::string formatPrefix(const Prefix& prefix);

// An address, one colon and a port of one or more decimal digits (leading
// zeros allowed) with a value up to 65535.
std::optional<Endpoint> parseEndpoint(std::string_view text);
std::string formatEndpoint(const Endpoint& endpoint);

// The address with the (32 - bits) lowest bits cleared.
Addr networkOf(const Prefix& prefix);

}  // namespace tarnwick::ipv4
