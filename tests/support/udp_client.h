// A loopback UDP client for tests: sends datagrams and waits for answers with
// a time-out, so that a failing test never hangs.
#pragma once

#include "ipv4/ipv4.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::testsupport {

using Bytes = std::vector<std::uint8_t>;

class UdpClient {
public:
    UdpClient();  // bound to 127.0.0.1 on a port the system picks
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    ipv4::Endpoint endpoint() const { return local_; }
    void sendTo(const ipv4::Endpoint& to, std::span<const std::uint8_t> bytes);
    // The next datagram, or nothing when none came within the time-out.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = std::chrono::seconds(2));

private:
#ifdef _WIN32
    std::uintptr_t fd_;  // a SOCKET
#else
    int fd_;
#endif
    ipv4::Endpoint local_;
};

}  // namespace tarnwick::testsupport
