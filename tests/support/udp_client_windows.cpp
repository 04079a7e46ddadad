/*
 * The Winsock form of the client: the constructor starts Winsock, binds a datagram socket and
 * records its endpoint, and receive() waits in WSAPoll before it reads.
 */
#include "support/sockaddr.h"
#include "support/udp_client.h"
#include "support/winsock.h"

#include <winsock2.h>

namespace tarnwick::testsupport {

UdpClient::UdpClient() {
    // Must come before socket(), which fails until Winsock is started.
    startWinsock();
    fd_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in addr = loopbackAddr(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    local_ = {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
}

UdpClient::~UdpClient() { ::closesocket(fd_); }

void UdpClient::sendTo(const ipv4::Endpoint& to, std::span<const std::uint8_t> bytes) {
    sockaddr_in addr = toSockaddr(to);
    ::sendto(fd_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
             reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

std::optional<Bytes> UdpClient::receive(std::chrono::milliseconds timeout) {
    WSAPOLLFD p{fd_, POLLIN, 0};
    // Zero means the time-out passed and a negative result means an error; both give nothing.
    if (::WSAPoll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    Bytes buf(65536);
    int n = ::recv(fd_, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0);
    // recv() can fail even after a successful poll, for instance with WSAECONNRESET when an
    // earlier sendTo() reached a closed port.
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace tarnwick::testsupport
