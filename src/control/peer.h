// Who is at the other end of a control connection. The client talks only to
// a server run by the data directory's owner, so that nobody else can pose
// as the server and take a change it never makes; the server takes requests
// only from its own account and the administrator, and drops anyone else
// before reading a byte.
#pragma once

#include "errs/error.h"

#include <string>

#include <boost/asio/local/stream_protocol.hpp>

namespace tarnwick::control {

// Nothing when the process that accepted `socket`, and the socket file at
// path, belong to the owner of dataDir (on Windows: to the account running
// this process); ErrForeignServer otherwise. Platform file.
errs::Error checkServer(boost::asio::local::stream_protocol::socket& socket, const std::string& dataDir,
                        const std::string& path);

// Whether the process at the other end of an accepted connection runs as
// this process's account or as the administrator. Platform file.
bool clientMayControl(boost::asio::local::stream_protocol::socket& socket);

}  // namespace tarnwick::control
