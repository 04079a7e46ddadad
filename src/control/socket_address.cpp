/*
 * Builds the endpoint inside a try block because Asio's constructor throws on an overlong path;
 * the returned error keeps the system code and names the path.
 */
#include "control/socket_address.h"

#include <boost/system/system_error.hpp>

namespace tarnwick::control {

errs::Result<boost::asio::local::stream_protocol::endpoint> socketAddress(const std::string& path) {
    try {
        return boost::asio::local::stream_protocol::endpoint(path);
    } catch (const boost::system::system_error& e) {
        return errs::Error::system(e.code(), "control socket " + path);
    }
}

}  // namespace tarnwick::control
