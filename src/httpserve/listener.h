// The listening socket of the server.
#pragma once

#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "errs/error.h"

namespace tarnwick::httpserve {

// Binds and listens on a "host:port" address (hostport::parseHostPort; empty text stands for ":80"). An empty
// host listens on all addresses, IPv6 and IPv4 together where the system
// allows it; a name listens on its first IPv4 address, or its first address.
// Errors read "listen tcp <address>: <reason>".
errs::Result<boost::asio::ip::tcp::acceptor> openListener(const boost::asio::any_io_executor& executor,
                                                          std::string_view address);

}  // namespace tarnwick::httpserve
