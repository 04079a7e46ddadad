/*
 * Finds a free TCP port and exchanges raw bytes with a loopback server over POSIX descriptors.
 * rawExchange connects through connectLoopback, whose receive timeout also bounds each wait for
 * the reply, then sends, optionally half-closes, reads to the end and closes.
 */
#include "support/http_client.h"
#include "support/sockaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::testsupport {

std::uint16_t freeTcpPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopbackAddr(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname overwrites addr, whose port was 0 for the bind, with the port the system picked.
    // The socket is closed before returning, so nothing reserves that port for the caller.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

int connectLoopback(std::uint16_t port, std::chrono::milliseconds patience) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{static_cast<time_t>(patience.count() / 1000), static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr = loopbackAddr(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives an empty string when no connection can be made.
std::string rawExchange(std::uint16_t port, const std::string& bytes, bool endSending) {
    int fd = connectLoopback(port);
    std::string reply;
    if (fd >= 0) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            // A failed send does not end the exchange: the server may have answered before it
            // stopped reading, and that answer is still collected below.
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (endSending) ::shutdown(fd, SHUT_WR);
        char buf[65536];
        while (true) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero is the server's close and a negative value an error or the receive timeout; in
            // each case the bytes read so far are returned.
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    return reply;
}

}  // namespace tarnwick::testsupport
