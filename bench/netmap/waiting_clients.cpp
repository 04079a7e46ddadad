/*
 * Sends one request on each of many loopback connections, then gathers the replies on a single
 * thread. send() appends an entry to pending_ and registers its socket with epoll under that
 * entry's index. await() uses the index to find the entry again, collects bytes in raw and asks
 * complete() whether the reply is whole. It moves the answers out at the end, so a second call
 * would not return them again.
 */
#include "netmap/waiting_clients.h"

#include "support/http_client.h"
#include "support/tcp_client.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::benchnetmap {

WaitingClients::WaitingClients() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

WaitingClients::~WaitingClients() {
    for (const Pending& p : pending_) ::close(p.fd);
    ::close(epoll_);
}

bool WaitingClients::send(std::uint16_t port, const std::string& request) {
    const int fd = testsupport::connectLoopback(port);
    if (fd < 0) return false;
    pending_.push_back(Pending{fd, {}, {}});
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    // An index rather than a pointer, since a later push_back may move the entries.
    event.data.u64 = pending_.size() - 1;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool WaitingClients::complete(Pending& p) {
    const std::size_t end = p.raw.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    testsupport::HttpReply reply = testsupport::parseReply(p.raw.substr(0, end + 4));
    const std::size_t length = reply.has("content-length") ? std::stoul(reply.header("content-length")) : 0;
    // With end at 60 and a content-length of 10, raw must hold 74 bytes; without the header, the
    // blank line ends the reply.
    if (p.raw.size() < end + 4 + length) return false;
    p.answer.status = reply.status;
    p.answer.body = p.raw.substr(end + 4, length);
    return true;
}

std::vector<WaitingClients::Answer> WaitingClients::await(Clock::time_point deadline) {
    std::size_t left = pending_.size();
    std::vector<epoll_event> events(256);
    char buf[16384];
    while (left > 0 && Clock::now() < deadline) {
        // The cast truncates, so the last fraction of a millisecond becomes 0; waiting at least 1
        // ms keeps the loop from spinning.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(std::max<long long>(wait.count(), 1)));
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < n; ++i) {
            Pending& p = pending_[events[i].data.u64];
            if (p.done) continue;
            // One read per event is enough: epoll is level-triggered here and reports the socket
            // again while bytes remain.
            const ssize_t got = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got > 0) p.raw.append(buf, static_cast<std::size_t>(got));
            if (got == 0 || (got > 0 && complete(p))) {
                p.done = true;
                p.answer.at = now;
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, p.fd, nullptr);
                --left;
            }
        }
    }
    std::vector<Answer> answers;
    answers.reserve(pending_.size());
    for (Pending& p : pending_) answers.push_back(std::move(p.answer));
    return answers;
}

}  // namespace tarnwick::benchnetmap
