// One socket on 127.0.0.1 over the system's own calls: the single place where
// the tests' clients differ between POSIX and Windows. Everything above it
// (TCP, HTTP and UDP clients) is written once.
#pragma once

#include "ipv4/ipv4.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::testsupport {

using Bytes = std::vector<std::uint8_t>;

class LoopbackSocket {
public:
    enum class Type { Stream, Datagram };
    // What waiting for bytes gave.
    enum class Received { Bytes, Closed, TimedOut };

    // A socket of the type; throws std::runtime_error when the system has
    // none to give.
    explicit LoopbackSocket(Type type);
    ~LoopbackSocket();
    LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // Binds 127.0.0.1:port, 0 for a port the system picks.
    bool bind(std::uint16_t port = 0);
    // Takes connections from now on (they are never accepted), so that the
    // port stays taken.
    bool listen();
    bool connect(std::uint16_t port);
    std::uint16_t localPort() const;

    // Sends every byte on the connection; false when the connection broke.
    bool send(std::string_view bytes);
    // Shuts the sending side down (a half-close); receiving goes on.
    void endSending();
    // Waits up to `patience` for bytes on the connection and appends them.
    Received receive(std::string& into, std::chrono::milliseconds patience);

    void sendTo(const ipv4::Endpoint& to, std::span<const std::uint8_t> bytes);
    // The next datagram, or nothing when none came within `patience`.
    std::optional<Bytes> receiveDatagram(std::chrono::milliseconds patience);

    // Gives the system's handle up to the caller, who closes it.
    std::intptr_t release() { return std::exchange(handle_, -1); }

private:
    std::intptr_t handle_;  // a descriptor on POSIX, a SOCKET on Windows; -1 when none
};

}  // namespace tarnwick::testsupport
