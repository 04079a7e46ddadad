// The IPv4 socket address of an endpoint, for the socket files of both
// systems.
#pragma once

#include "ipv4/ipv4.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace tarnwick::testsupport {

inline sockaddr_in toSockaddr(const ipv4::Endpoint& e) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(e.port);
    addr.sin_addr.s_addr = htonl(e.addr);
    return addr;
}

// 127.0.0.1 and the port.
inline sockaddr_in loopbackAddr(std::uint16_t port) { return toSockaddr({0x7f000001u, port}); }

}  // namespace tarnwick::testsupport
