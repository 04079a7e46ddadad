/*
 * Opens connections one after another, completes one request on each and keeps the sockets in fds_
 * until the object is destroyed, so that they are all open at once.
 */
#include "memory/idle_connections.h"

#include "support/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::benchmemory {

namespace {

// Reads one answer with a Content-Length from fd.
bool readAnswer(int fd) {
    std::string raw;
    char buf[4096];
    while (true) {
        // An answer can arrive in several pieces, so the whole text is looked at again after each
        // recv. With the blank line found at 120 and a length of 30, the answer is complete at 154
        // bytes.
        std::size_t end = raw.find("\r\n\r\n");
        if (end != std::string::npos) {
            testsupport::HttpReply reply = testsupport::parseReply(raw);
            std::size_t length = std::stoul(reply.headers["content-length"]);
            if (raw.size() >= end + 4 + length) return reply.status == 200;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        raw.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

IdleConnections::~IdleConnections() {
    for (int fd : fds_) ::close(fd);
}

bool IdleConnections::open(std::uint16_t port, const std::string& target, std::size_t count) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (std::size_t i = 0; i < count; ++i) {
        int fd = testsupport::connectLoopback(port);
        if (fd < 0) return false;
        // Stored before the request is sent, so the destructor closes it even when the exchange
        // fails.
        fds_.push_back(fd);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            !readAnswer(fd)) {
            return false;
        }
    }
    return true;
}

}  // namespace tarnwick::benchmemory
