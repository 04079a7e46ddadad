/*
 * Implements the loopback socket on Winsock. The constructor starts Winsock before asking for a
 * socket, and the other members rely on that having happened. Receiving waits in readable first
 * and then makes one recv, so patience bounds the wait. The handle is kept as a signed integer,
 * with -1 for none, and socketOf turns it back into a SOCKET for each call.
 */
#include "support/loopback_socket.h"
#include "support/loopback_address.h"

#include <winsock2.h>

#include <stdexcept>

namespace tarnwick::testsupport {

namespace {

// Windows sockets work only once a process has started Winsock; the first
// socket starts it for the whole process.
void startWinsock() {
    // A function-local static is initialised once, even when several threads create their first
    // sockets together. If the start fails, the socket call after it fails too, and the
    // constructor throws.
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    (void)started;
}

SOCKET socketOf(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// Waits until the socket has something to read; false when `patience` ran out.
bool readable(SOCKET s, std::chrono::milliseconds patience) {
    WSAPOLLFD p{s, POLLIN, 0};
    // WSAPoll returns 0 on timeout and a negative value on error, both false here. A connection
    // closed by the peer counts as ready, so recv can report it.
    return ::WSAPoll(&p, 1, static_cast<int>(patience.count())) > 0;
}

}  // namespace

LoopbackSocket::LoopbackSocket(Type type) : handle_(-1) {
    startWinsock();
    SOCKET s = type == Type::Stream ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)
                                    : ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // SOCKET is unsigned, so a failure cannot be found by testing for a negative value; it has to
    // be compared with INVALID_SOCKET.
    if (s == INVALID_SOCKET) throw std::runtime_error("no socket to be had");
    handle_ = static_cast<std::intptr_t>(s);
}

LoopbackSocket::~LoopbackSocket() {
    // The handle is -1 after a move from this object or a release, and then closing is someone
    // else's business.
    if (handle_ != -1) ::closesocket(socketOf(handle_));
}

bool LoopbackSocket::bind(std::uint16_t port) {
    sockaddr_in addr = loopbackAddr(port);
    return ::bind(socketOf(handle_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool LoopbackSocket::listen() { return ::listen(socketOf(handle_), 1) == 0; }

bool LoopbackSocket::connect(std::uint16_t port) {
    sockaddr_in addr = loopbackAddr(port);
    return ::connect(socketOf(handle_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

std::uint16_t LoopbackSocket::localPort() const {
    sockaddr_in addr{};
    // Holds the size of addr going in and the size written coming out, so it must be set before
    // the call.
    int len = sizeof addr;
    ::getsockname(socketOf(handle_), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

bool LoopbackSocket::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Winsock takes lengths as int, hence the cast. It has no SIGPIPE, so no flag is needed: a
        // broken connection shows up as a negative return and ends the loop with false.
        int n = ::send(socketOf(handle_), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Only the sending direction ends: the peer reads to the end of the data, and receive still works
// here.
void LoopbackSocket::endSending() { ::shutdown(socketOf(handle_), SD_SEND); }

LoopbackSocket::Received LoopbackSocket::receive(std::string& into, std::chrono::milliseconds patience) {
    if (!readable(socketOf(handle_), patience)) return Received::TimedOut;
    char buf[65536];
    int n = ::recv(socketOf(handle_), buf, sizeof buf, 0);
    if (n <= 0) return Received::Closed;  // an orderly close or a reset alike end the connection
    into.append(buf, static_cast<std::size_t>(n));
    return Received::Bytes;
}

void LoopbackSocket::sendTo(const ipv4::Endpoint& to, std::span<const std::uint8_t> bytes) {
    sockaddr_in addr = toSockaddr(to);
    ::sendto(socketOf(handle_), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
             reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

std::optional<Bytes> LoopbackSocket::receiveDatagram(std::chrono::milliseconds patience) {
    if (!readable(socketOf(handle_), patience)) return std::nullopt;
    Bytes buf(65536);
    int n = ::recv(socketOf(handle_), reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0);
    // Only a negative n means failure; 0 is an empty datagram, returned as empty Bytes. The buffer
    // is larger than the 65507 bytes an IPv4 UDP payload can have, so no datagram is too long for
    // it.
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace tarnwick::testsupport
