/*
 * Makes one blocking exchange on one descriptor; a failed connection gives an empty reply, as
 * silence from the server does.
 */
#include "fuzz/checks/http_exchange.h"

#include "support/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::fuzzcheck {

std::string halfClosedExchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds patience) {
    int fd = testsupport::connectLoopback(port, patience);
    if (fd < 0) return {};
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A server may answer and close before reading everything, so a failed send ends only the
        // sending; the reply is still collected.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[16384];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

}  // namespace tarnwick::fuzzcheck
