#include "relay/listen_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>

namespace tarnwick::relay {

errs::Result<ipv4::Endpoint> resolveListenAddress(std::string_view addr) {
    using boost::asio::ip::udp;
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) {
        return errs::Error::make("address " + std::string(addr) + ": missing port in address");
    }
    std::string host(addr.substr(0, colon));
    std::string port(addr.substr(colon + 1));
    // The system's lookup takes a number above 65535 modulo 65536.
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos &&
        (port.size() > 5 || std::stoi(port) > 65535)) {
        return errs::Error::make("address " + std::string(addr) + ": invalid port");
    }
    boost::asio::io_context io;
    udp::resolver resolver(io);
    boost::system::error_code ec;
    auto flags = host.empty() ? udp::resolver::passive : udp::resolver::flags();
    auto results = resolver.resolve(udp::v4(), host, port, flags, ec);
    if (ec) return errs::Error::system(ec, "lookup " + std::string(addr));
    if (results.empty()) return errs::Error::make("lookup " + std::string(addr) + ": no such host");
    auto ep = results.begin()->endpoint();
    return ipv4::Endpoint{ep.address().to_v4().to_uint(), ep.port()};
}

}  // namespace tarnwick::relay
