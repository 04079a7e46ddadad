// A loopback UDP client for tests: sends datagrams and waits for answers with
// a time-out, so that a failing test never hangs.
#pragma once

#include "support/loopback_socket.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick::testsupport {

class UdpClient {
public:
    UdpClient();  // bound to 127.0.0.1 on a port the system picks

    ipv4::Endpoint endpoint() const { return local_; }
    void sendTo(const ipv4::Endpoint& to, std::span<const std::uint8_t> bytes) { socket_.sendTo(to, bytes); }
    // The next datagram, or nothing when none came within the time-out.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
        return socket_.receiveDatagram(timeout);
    }

private:
    LoopbackSocket socket_;
    ipv4::Endpoint local_;
};

}  // namespace tarnwick::testsupport
