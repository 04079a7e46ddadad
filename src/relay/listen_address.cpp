/*
 * Parses "host:port" and asks the system resolver for an IPv4 UDP endpoint, blocking the caller
 * until the lookup ends.
 */
#include "relay/listen_address.h"

#include "hostport/host_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>

namespace tarnwick::relay {

errs::Result<ipv4::Endpoint> resolveListenAddress(std::string_view addr) {
    using boost::asio::ip::udp;
    auto where = hostport::parseHostPort(addr);
    if (!where.ok()) return where.error();
    boost::asio::io_context io;
    udp::resolver resolver(io);
    boost::system::error_code ec;
    auto flags = udp::resolver::numeric_service | (where->host.empty() ? udp::resolver::passive : udp::resolver::flags());
    auto results = resolver.resolve(udp::v4(), where->host, std::to_string(where->port), flags, ec);
    if (ec) return errs::Error::system(ec, "lookup " + std::string(addr));
    if (results.empty()) return errs::Error::make("lookup " + std::string(addr) + ": no such host");
    auto ep = results.begin()->endpoint();
    // to_v4 cannot throw here, because the query was limited to udp::v4().
    return ipv4::Endpoint{ep.address().to_v4().to_uint(), ep.port()};
}

}  // namespace tarnwick::relay
