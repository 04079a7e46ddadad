/*
 * Implements the loopback socket on POSIX calls, plus connectLoopback, which hands out a bare
 * descriptor. Each receive first waits in readable and then makes a single recv, so patience
 * bounds the wait while the descriptor itself stays blocking. The object owns its descriptor until
 * release gives it away, and -1 marks that none is held.
 */
#include "support/loopback_socket.h"
#include "support/loopback_address.h"
#include "support/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarnwick::testsupport {

namespace {

// Waits until the descriptor has something to read; false when `patience` ran out.
bool readable(int fd, std::chrono::milliseconds patience) {
    pollfd p{fd, POLLIN, 0};
    // poll also reports a hang-up or an error as ready, so a closed connection gets past this wait
    // and is recognised by the recv that follows.
    return ::poll(&p, 1, static_cast<int>(patience.count())) > 0;
}

}  // namespace

LoopbackSocket::LoopbackSocket(Type type)
    : handle_(::socket(AF_INET, (type == Type::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0)) {
    if (handle_ < 0) throw std::runtime_error("no socket to be had");
}

LoopbackSocket::~LoopbackSocket() {
    // A moved-from or released socket holds -1 and has nothing to close.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool LoopbackSocket::bind(std::uint16_t port) {
    sockaddr_in addr = loopbackAddr(port);
    return ::bind(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool LoopbackSocket::listen() { return ::listen(static_cast<int>(handle_), 1) == 0; }

bool LoopbackSocket::connect(std::uint16_t port) {
    sockaddr_in addr = loopbackAddr(port);
    return ::connect(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

std::uint16_t LoopbackSocket::localPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&addr), &len);
    // After bind to port 0 this is how the picked port becomes known; the system reports it in
    // network byte order.
    return ntohs(addr.sin_port);
}

bool LoopbackSocket::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns writing to a broken connection into an error return instead of a SIGPIPE that
        // would end the test process.
        ssize_t n = ::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void LoopbackSocket::endSending() { ::shutdown(static_cast<int>(handle_), SHUT_WR); }

LoopbackSocket::Received LoopbackSocket::receive(std::string& into, std::chrono::milliseconds patience) {
    if (!readable(static_cast<int>(handle_), patience)) return Received::TimedOut;
    char buf[65536];
    ssize_t n = ::recv(static_cast<int>(handle_), buf, sizeof buf, 0);
    if (n <= 0) return Received::Closed;  // an orderly close or a reset alike end the connection
    into.append(buf, static_cast<std::size_t>(n));
    return Received::Bytes;
}

void LoopbackSocket::sendTo(const ipv4::Endpoint& to, std::span<const std::uint8_t> bytes) {
    sockaddr_in addr = toSockaddr(to);
    ::sendto(static_cast<int>(handle_), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr),
             sizeof addr);
}

std::optional<Bytes> LoopbackSocket::receiveDatagram(std::chrono::milliseconds patience) {
    if (!readable(static_cast<int>(handle_), patience)) return std::nullopt;
    // An IPv4 UDP payload is at most 65507 bytes, so this buffer never cuts one short. An n of 0
    // is an empty datagram and comes back as empty Bytes, distinct from nullopt.
    Bytes buf(65536);
    ssize_t n = ::recv(static_cast<int>(handle_), buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

int connectLoopback(std::uint16_t port, std::chrono::milliseconds patience) {
    LoopbackSocket socket(LoopbackSocket::Type::Stream);
    // On failure the local socket's destructor closes the descriptor; after release the caller
    // must close it.
    if (!socket.connect(port)) return -1;
    int fd = static_cast<int>(socket.release());
    // Whole seconds and the remaining microseconds: 1500 ms becomes 1 s and 500000 us. The limit
    // applies to each blocking receive on its own, not to the whole exchange.
    timeval tv{static_cast<time_t>(patience.count() / 1000), static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

}  // namespace tarnwick::testsupport
