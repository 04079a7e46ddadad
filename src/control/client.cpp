#include "control/channel.h"

#include "control/answer.h"
#include "control/peer.h"
#include "control/socket_address.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <optional>

namespace tarnwick::control {

namespace asio = boost::asio;
using boost::system::error_code;
using Stream = asio::local::stream_protocol;

namespace {

// Connecting fails this way when there is no socket file, or only one left
// by a server that has gone.
bool nobodyListens(const error_code& ec) {
    return ec == asio::error::connection_refused || ec == boost::system::errc::no_such_file_or_directory ||
           ec == asio::error::not_found;
}

// A connection to the server of dataDir, checked to be the data directory
// owner's before anything is sent.
errs::Error connectTo(Stream::socket& socket, const std::string& dataDir, const std::string& path) {
    // No server can listen on a path too long for a socket address.
    auto address = socketAddress(path);
    if (!address.ok()) return errs::Error::of(ErrNoServer);
    error_code ec;
    socket.connect(*address, ec);
    if (ec) {
        if (nobodyListens(ec)) return errs::Error::of(ErrNoServer);
        if (ec == asio::error::address_family_not_supported) return errs::Error::of(ErrNoLocalSockets);
        return errs::Error::system(ec, "connect " + path);
    }
    return checkServer(socket, dataDir, path);
}

// Writes the request's line and then reads what `read` starts (it is handed
// the completion to call with the read's error), all within `limit`. Gives
// nothing when that did not finish in time, else the write's or the read's
// error (none: both done).
template <class Read>
std::optional<error_code> writeThenRead(asio::io_context& io, Stream::socket& socket, const Request& r,
                                        std::chrono::milliseconds limit, Read read) {
    const std::string line = formatRequest(r);
    error_code failure;
    bool done = false;
    asio::async_write(socket, asio::buffer(line), [&](error_code wrote, std::size_t) {
        if (wrote) {
            failure = wrote;
            done = true;
            return;
        }
        read([&](error_code readError) {
            failure = readError;
            done = true;
        });
    });
    io.run_for(limit);
    if (!done) return std::nullopt;
    return failure;
}

}  // namespace

errs::Result<std::string> exchange(const std::string& dataDir, const Request& r, std::chrono::milliseconds limit) {
    const std::string path = socketPath(dataDir);
    asio::io_context io;
    Stream::socket socket(io);
    if (auto err = connectTo(socket, dataDir, path); !err.ok()) return err;

    // The whole answer: the server closes the connection after it.
    std::string answer;
    const auto ended = writeThenRead(io, socket, r, limit, [&](auto finished) {
        asio::async_read(socket, asio::dynamic_buffer(answer), [finished](error_code read, std::size_t) {
            finished(read == asio::error::eof ? error_code() : read);
        });
    });
    if (!ended) return errs::Error::make("the server at " + path + " did not answer in time");
    if (*ended || answer.empty() || answer.back() != '\n') {
        return errs::Error::make("the server at " + path + " stopped before it answered");
    }
    return answer;
}

errs::Error follow(const std::string& dataDir, const Request& r, std::chrono::milliseconds limit,
                   const std::function<void(std::string_view)>& onLine) {
    const std::string path = socketPath(dataDir);
    asio::io_context io;
    Stream::socket socket(io);
    if (auto err = connectTo(socket, dataDir, path); !err.ok()) return err;

    // The answer line within the limit, as exchange takes it.
    std::string received;
    const auto ended = writeThenRead(io, socket, r, limit, [&](auto finished) {
        asio::async_read_until(socket, asio::dynamic_buffer(received), '\n',
                               [finished](error_code read, std::size_t) { finished(read); });
    });
    if (!ended) return errs::Error::make("the server at " + path + " did not answer in time");
    if (*ended) return errs::Error::make("the server at " + path + " stopped before it answered");
    const std::size_t answerEnd = received.find('\n') + 1;
    auto answer = parseAnswer(std::string_view(received).substr(0, answerEnd));
    if (!answer.ok()) return answer.error();
    if (!answer->error.empty()) return errs::Error::make(answer->error);
    received.erase(0, answerEnd);

    // Then the stream, for as long as the server keeps it.
    for (;;) {
        error_code ec;
        const std::size_t lineEnd = asio::read_until(socket, asio::dynamic_buffer(received), '\n', ec);
        if (ec) return {};
        onLine(std::string_view(received).substr(0, lineEnd - 1));
        received.erase(0, lineEnd);
    }
}

}  // namespace tarnwick::control
