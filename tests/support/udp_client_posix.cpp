/*
 * Implements the client on a POSIX datagram socket, bound in the constructor and closed in the
 * destructor; receive() polls before it reads, so silence costs only the time-out.
 */
#include "support/udp_client.h"
#include "support/sockaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::testsupport {

UdpClient::UdpClient() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr = loopbackAddr(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname() overwrites addr with the address and port that bind() settled on.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    local_ = {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
}

UdpClient::~UdpClient() { ::close(fd_); }

void UdpClient::sendTo(const ipv4::Endpoint& to, std::span<const std::uint8_t> bytes) {
    sockaddr_in addr = toSockaddr(to);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

std::optional<Bytes> UdpClient::receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv() cuts nothing off.
    Bytes buf(65536);
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    // An empty datagram gives n == 0 and so an empty Bytes, not nullopt.
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace tarnwick::testsupport
