#include "httpserve/listener.h"

#include <algorithm>
#include <vector>

#include <boost/asio/ip/v6_only.hpp>

#include "hostport/host_port.h"

namespace tarnwick::httpserve {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::uint16_t DefaultPort = 80;

// Where to try listening, in order of preference.
std::vector<tcp::endpoint> candidates(const asio::any_io_executor& executor, const hostport::HostPort& address,
                                      error_code& error) {
    if (address.host.empty()) {
        return {tcp::endpoint(asio::ip::address_v6::any(), address.port),
                tcp::endpoint(asio::ip::address_v4::any(), address.port)};
    }
    asio::ip::address literal = asio::ip::make_address(address.host, error);
    if (!error) return {tcp::endpoint(literal, address.port)};
    tcp::resolver resolver(executor);
    auto results = resolver.resolve(address.host, std::to_string(address.port), error);
    if (error) return {};
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    std::stable_partition(endpoints.begin(), endpoints.end(),
                          [](const tcp::endpoint& e) { return e.address().is_v4(); });
    if (endpoints.empty()) {
        error = asio::error::host_not_found;
    } else {
        endpoints.resize(1);
    }
    return endpoints;
}

// Lets a restarted server bind its port while connections of its previous run
// linger in TIME_WAIT. Windows allows that by default, and there the option
// would let a second server take a port in use, so it is left alone.
void allowQuickRebind([[maybe_unused]] tcp::acceptor& acceptor, [[maybe_unused]] error_code& error) {
#ifndef _WIN32
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
#endif
}

error_code listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
        acceptor.set_option(asio::ip::v6_only(false), error);
    }
    if (!error) allowQuickRebind(acceptor, error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        error_code ignored;
        acceptor.close(ignored);
    }
    return error;
}

}  // namespace

errs::Result<tcp::acceptor> openListener(const asio::any_io_executor& executor, std::string_view text) {
    // Empty text stands for port 80 of every address.
    errs::Result<hostport::HostPort> address =
        text.empty() ? hostport::HostPort{"", DefaultPort} : hostport::parseHostPort(text);
    if (!address.ok()) return address.error().wrap("listen tcp: %w");
    const std::string context = "listen tcp " + std::string(text);
    error_code error;
    std::vector<tcp::endpoint> endpoints = candidates(executor, *address, error);
    if (error) return errs::Error::system(error, context);
    tcp::acceptor acceptor(executor);
    for (const tcp::endpoint& endpoint : endpoints) {
        error = listenOn(acceptor, endpoint);
        if (!error) return acceptor;
    }
    return errs::Error::system(error, context);
}

}  // namespace tarnwick::httpserve
