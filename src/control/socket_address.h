// The address of the control socket at a path, for the listener and the
// client of this module.
#pragma once

#include "errs/error.h"

#include <string>

#include <boost/asio/local/stream_protocol.hpp>

namespace tarnwick::control {

// An error instead of an exception when the path is longer than the system's
// socket addresses allow (about 100 bytes).
errs::Result<boost::asio::local::stream_protocol::endpoint> socketAddress(const std::string& path);

}  // namespace tarnwick::control
