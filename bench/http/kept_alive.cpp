/*
 * Sends one request at a time over a reused loopback connection and reads just enough of the
 * answer to know its status and where it ends. Bytes received past one answer stay in pending_ and
 * begin the next. They belong to one connection, so a new one starts with pending_ empty.
 */
#include "http/kept_alive.h"

#include "support/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <strings.h>

namespace tarnwick::benchhttp {

KeptAlive::KeptAlive(std::uint16_t port) : port_(port) {}

KeptAlive::~KeptAlive() {
    if (fd_ >= 0) ::close(fd_);
}

bool KeptAlive::connect() {
    if (fd_ >= 0) return true;
    fd_ = testsupport::connectLoopback(port_, std::chrono::minutes(2));
    pending_.clear();
    return fd_ >= 0;
}

void KeptAlive::cut() {
    // Shuts down without closing: a blocked recv() returns, and exchange() closes the descriptor
    // itself.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

int KeptAlive::exchange(const std::string& request) {
    if (!connect()) return 0;
    auto fail = [this] {
        ::close(fd_);
        fd_ = -1;
        return 0;
    };
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return fail();
        sent += static_cast<std::size_t>(n);
    }
    std::size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (n <= 0) return fail();
        pending_.append(buffer_.data(), static_cast<std::size_t>(n));
    }
    // In "HTTP/1.1 200 OK" the status code starts at offset 9.
    const int status = pending_.size() > 12 ? std::atoi(pending_.c_str() + 9) : 0;
    std::size_t length = 0;
    for (std::size_t at = pending_.find("\r\n"); at < headEnd; at = pending_.find("\r\n", at + 2)) {
        if (strncasecmp(pending_.c_str() + at + 2, "Content-Length:", 15) == 0) {
            // 17 skips the line break (2) and the header name with its colon (15); strtoul passes
            // over the space.
            length = std::strtoul(pending_.c_str() + at + 17, nullptr, 10);
        }
    }
    // The body is read and dropped, never copied: only its length matters.
    const std::size_t total = headEnd + 4 + length;
    if (pending_.size() >= total) {
        pending_.erase(0, total);
        return status;
    }
    for (std::size_t left = total - pending_.size(); left > 0;) {
        ssize_t n = ::recv(fd_, buffer_.data(), std::min(left, buffer_.size()), 0);
        if (n <= 0) return fail();
        left -= static_cast<std::size_t>(n);
    }
    pending_.clear();
    return status;
}

}  // namespace tarnwick::benchhttp
