// A bare HTTP/1.1 client for tests: it sends exactly the bytes it is given and
// parses answers itself, so tests can send what no library would. Every read
// gives up after a guard time and throws, so a server that never answers fails
// the test instead of hanging it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "httpserve/message.h"

namespace tarnwick::httpservetest {

struct RawResponse {
    int status = 0;
    std::vector<httpserve::Header> headers;
    std::string body;

    bool has(std::string_view name) const;
    std::string header(std::string_view name) const;  // first value, any case; empty when absent
};

class RawClient {
public:
    explicit RawClient(std::uint16_t port);  // connects to 127.0.0.1

    void send(std::string_view bytes);
    // Shuts the sending side down (a half-close); answers can still be read.
    void endSending();
    // Reads one answer; an interim answer (100 Continue) counts as one. The
    // answer to HEAD has no body whatever its Content-Length says.
    RawResponse read(bool headRequest = false);
    // Reads until the server closes the connection; gives what came before.
    std::string readUntilClosed();

private:
    bool receiveMore();  // false once the server has closed the connection

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string received_;  // bytes received and not yet parsed
};

}  // namespace tarnwick::httpservetest
