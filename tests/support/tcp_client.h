// A TCP client on 127.0.0.1 for tests: it sends exactly the bytes it is given
// and keeps what comes back, and no wait outlasts its patience, so that a
// server that never answers fails a test instead of hanging it.
#pragma once

#include "support/loopback_socket.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::testsupport {

inline constexpr std::chrono::milliseconds DefaultPatience = std::chrono::seconds(15);

class TcpClient {
public:
    // Connects to 127.0.0.1:port; connected() says whether that worked.
    explicit TcpClient(std::uint16_t port, std::chrono::milliseconds patience = DefaultPatience);

    bool connected() const { return connected_; }
    // Sends every byte; false when the connection broke.
    bool send(std::string_view bytes) { return socket_.send(bytes); }
    // Shuts the sending side down (a half-close), as a client with nothing
    // more to send; answers can still be read.
    void endSending() { socket_.endSending(); }

    // Waits for more bytes (up to the patience, or `patience` when given) and
    // keeps them with those not yet taken.
    LoopbackSocket::Received receiveMore();
    LoopbackSocket::Received receiveMore(std::chrono::milliseconds patience);
    // Receives until the server closes the connection: true, or false when
    // the patience ran out first.
    bool receiveUntilClosed();
    // The bytes received and not yet taken.
    std::string& received() { return received_; }
    std::string take();

private:
    LoopbackSocket socket_;
    std::chrono::milliseconds patience_;
    bool connected_;
    std::string received_;
};

// Sends bytes to 127.0.0.1:port and gives what comes back until the server
// closes the connection or `patience` passes without a byte. With
// endSending, the sending side is shut down after the bytes.
std::string rawExchange(std::uint16_t port, std::string_view bytes, bool endSending = false,
                        std::chrono::milliseconds patience = DefaultPatience);

// A TCP port on 127.0.0.1 that was free a moment ago, for a program that must
// be told its port.
std::uint16_t freeTcpPort();

#ifndef _WIN32
// A bare connected descriptor whose receives give up after `patience`, for
// callers that drive the connection with system calls of their own (the
// benchmarks); -1 when no connection can be made.
int connectLoopback(std::uint16_t port, std::chrono::milliseconds patience = DefaultPatience);
#endif

}  // namespace tarnwick::testsupport
