// The address a request comes from: the connection's peer, or, when the peer
// is a proxy the server trusts, the client that proxy names in
// X-Forwarded-For.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "errs/error.h"
#include "httpserve/message.h"

namespace tarnwick::httpserve {

// An address prefix such as "10.0.0.0/8" or "fd00::/8"; a bare address is
// the prefix of that address alone.
struct AddressRange {
    boost::asio::ip::address base;  // its bits past the prefix are zero
    unsigned bits = 0;

    bool contains(const boost::asio::ip::address& address) const;
};

// Parses "ADDRESS" or "ADDRESS/BITS", IPv4 or IPv6; an IPv4 address mapped
// into IPv6 is taken as the IPv4 address.
errs::Result<AddressRange> parseAddressRange(std::string_view text);

// The address with an IPv4 address mapped into IPv6 made plain IPv4 (a
// listener on every address sees IPv4 clients that way).
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

// Whether the address lies in one of the ranges.
bool isTrustedProxy(const boost::asio::ip::address& address, const std::vector<AddressRange>& trustedProxies);

// Where a request from peer comes from. A peer in one of the trusted ranges
// passes its client on in X-Forwarded-For, each proxy appending the address
// it received from: the answer is the right-most address there that is not
// itself a trusted proxy. A peer that is not trusted, a header that is
// absent or malformed at the point looked at, gives the peer itself (a
// client can write anything to the left of what its proxy appended).
std::string clientAddress(const boost::asio::ip::address& peer, const std::vector<Header>& headers,
                          const std::vector<AddressRange>& trustedProxies);

}  // namespace tarnwick::httpserve
