// The control channel of a data directory as the tests drive it: a listener
// serving on a thread of its own, and raw bytes to its socket.
#pragma once

#include "control/channel.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace tarnwick::testsupport {

// A control listener in dir serving on its own thread from construction,
// stopped and joined on destruction; throws when it cannot be opened.
class ServingChannel {
public:
    ServingChannel(const std::string& dir, control::Listener::Handler handler,
                   control::Listener::Feeder feeder = {}) {
        auto opened = control::Listener::open(dir, std::move(handler), std::move(feeder));
        if (!opened.ok()) throw std::runtime_error(opened.error().message());
        listener_ = std::move(*opened);
        thread_ = std::thread([this] { listener_->run(); });
    }
    ~ServingChannel() {
        listener_->stop();
        thread_.join();
    }
    ServingChannel(const ServingChannel&) = delete;
    ServingChannel& operator=(const ServingChannel&) = delete;

private:
    std::unique_ptr<control::Listener> listener_;
    std::thread thread_;
};

// Sends the bytes to the control socket of dir, ends the sending side and
// reads whatever comes back until the end; "connect: ..." when no
// connection can be made.
inline std::string channelExchange(const std::string& dir, std::string_view bytes) {
    using Stream = boost::asio::local::stream_protocol;
    boost::asio::io_context io;
    Stream::socket socket(io);
    boost::system::error_code ec;
    socket.connect(Stream::endpoint(control::socketPath(dir)), ec);
    if (ec) return "connect: " + ec.message();
    boost::asio::write(socket, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    socket.shutdown(Stream::socket::shutdown_send, ec);
    std::string answer;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
    return answer;
}

}  // namespace tarnwick::testsupport
