// The relay's IPv4 UDP socket: binding, batched receive and send, a receive
// that another thread can end at once, and the platform settings that the
// relay needs (a large receive buffer, no connection-reset reports).
// Implemented once for Linux on system calls (udp_socket_linux.cpp) and once
// on Asio for every other system (udp_socket_asio.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "errs/error.h"
#include "ipv4/ipv4.h"

namespace tarnwick::relay {

// A received datagram; its bytes live in the caller's receive buffer.
struct Incoming {
    std::span<const std::uint8_t> bytes;
    ipv4::Endpoint from;
};

// A datagram to send; its bytes are owned by the caller until the send ends.
struct Outgoing {
    std::span<const std::uint8_t> bytes;
    ipv4::Endpoint to;
};

class UdpSocket {
public:
    // Datagrams taken from the system in one receive or one send.
    static constexpr std::size_t BatchMax = 32;
    // Room for any IPv4 UDP datagram.
    static constexpr std::size_t DatagramMax = 65535;
    // The receive buffer the socket asks for, enough for bursts at full speed.
    static constexpr int ReceiveBufferBytes = 4 << 20;

    // Resolves "host:port" for IPv4 only (first address; empty host for all
    // addresses) and binds a socket to it. Resolution and bind failures carry
    // the system's message.
    static errs::Result<std::unique_ptr<UdpSocket>> open(std::string_view addr);
    ~UdpSocket();

    ipv4::Endpoint localEndpoint() const { return local_; }

    // Waits for a datagram, then takes it and the others already waiting, up
    // to BatchMax, the i-th into buffer[i * DatagramMax, (i + 1) * DatagramMax).
    // Gives their number (at least 1), closedError() once interrupt has been
    // called, or the receive failure.
    errs::Result<std::size_t> receive(std::span<std::uint8_t> buffer, std::span<Incoming, BatchMax> out);

    // Sends each datagram in order. A failed send is skipped; gives how many
    // failed.
    std::size_t sendAll(std::span<const Outgoing> datagrams);

    // Safe on any thread, also while another thread waits in receive: that
    // receive and every later one end at once with closedError(). The
    // descriptor stays open, so no thread can meet a reused one; close()
    // releases it.
    void interrupt();

    // Closes the socket. Only for the thread that uses it, or when no thread
    // does. A second call gives closedError().
    errs::Error close();

    // What using a closed or interrupted socket gives.
    static errs::Error closedError() { return errs::Error::make("use of closed network connection"); }

private:
    struct State;
    explicit UdpSocket(std::unique_ptr<State> state, ipv4::Endpoint local);

    std::unique_ptr<State> s_;
    ipv4::Endpoint local_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace tarnwick::relay
