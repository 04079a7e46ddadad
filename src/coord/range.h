// The address range: parsing the operator's text, and counting its addresses.
// Picking an address for a new node is the job of AddressPool.
#pragma once

#include "errs/error.h"
#include "ipv4/ipv4.h"

#include <cstdint>
#include <string_view>

namespace tarnwick::coord {

// Trims white space, parses an IPv4 prefix of length 8 to 28 and masks it to
// its network address. Loopback, multicast and 0.0.0.0 networks are refused.
// Every failure wraps ErrBadRange.
errs::Result<ipv4::Prefix> normalizePrefix(std::string_view cidr);

// Usable addresses in a range of that length: all but network and broadcast.
std::int64_t usableCount(int bits);

// The address of p with all host bits set (p's address is not masked first).
ipv4::Addr broadcast(const ipv4::Prefix& p);

}  // namespace tarnwick::coord
