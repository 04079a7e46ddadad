// The relay socket on Linux, on plain system calls. The receive blocks in
// recvmmsg itself, so a busy relay spends one system call per batch on
// receiving and none on waiting, and the descriptor is never registered with
// an event queue, whose wake-up callback would otherwise run for every
// datagram received and every one sent.
//
// Closing a descriptor does not wake a thread blocked on it, but shutting
// down its receive side does, even on an unconnected UDP socket (the call
// reports ENOTCONN and still takes effect): the blocked recvmmsg returns at
// once, and every later one returns without blocking. Linux reports ICMP
// errors on unconnected UDP sockets only when asked to (IP_RECVERR), so a
// send that draws one never makes a receive fail.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "relay/listen_address.h"
#include "relay/udp_socket.h"

namespace tarnwick::relay {

struct UdpSocket::State {
    int fd = -1;
};

namespace {

errs::Error lastError(std::string_view context) { return errs::Error::system({errno, std::system_category()}, context); }

sockaddr_in toSockaddr(const ipv4::Endpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ep.addr);
    sa.sin_port = htons(ep.port);
    return sa;
}

// A large receive buffer keeps bursts from being dropped while the relay is
// busy. As root the system's cap can be passed; otherwise the request is
// capped. Failure only leaves the default in place.
void enlargeReceiveBuffer(int fd) {
    int size = UdpSocket::ReceiveBufferBytes;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0) return;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

UdpSocket::UdpSocket(std::unique_ptr<State> state, ipv4::Endpoint local) : s_(std::move(state)), local_(local) {}

UdpSocket::~UdpSocket() {
    // Usually already closed, which gives only the closed-socket error; a
    // destructor has nobody to tell either way.
    close().ignore();
}

errs::Result<std::unique_ptr<UdpSocket>> UdpSocket::listen(std::string_view addr) {
    auto where = resolveListenAddress(addr);
    if (!where.ok()) return where.error();
    const std::string context = "listen udp " + std::string(addr);
    auto state = std::make_unique<State>();
    state->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (state->fd < 0) return lastError(context);
    UdpSocket made(std::move(state), {});  // closes the descriptor on failure
    enlargeReceiveBuffer(made.s_->fd);
    sockaddr_in at = toSockaddr(*where);
    if (bind(made.s_->fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return lastError(context);
    socklen_t len = sizeof at;
    if (getsockname(made.s_->fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) return lastError(context);
    return std::unique_ptr<UdpSocket>(
        new UdpSocket(std::move(made.s_), {ntohl(at.sin_addr.s_addr), ntohs(at.sin_port)}));
}

errs::Result<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer, std::span<Incoming, BatchMax> out) {
    if (interrupted_.load(std::memory_order_acquire) || s_->fd < 0) return closedError();
    mmsghdr msgs[BatchMax] = {};
    iovec iov[BatchMax];
    sockaddr_in from[BatchMax];
    for (std::size_t i = 0; i < BatchMax; ++i) {
        iov[i] = {buffer.data() + i * DatagramMax, DatagramMax};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    int n;
    do {
        n = recvmmsg(s_->fd, msgs, BatchMax, MSG_WAITFORONE, nullptr);
    } while (n < 0 && errno == EINTR);
    if (interrupted_.load(std::memory_order_acquire)) return closedError();
    if (n < 0) return lastError("read udp");
    for (int i = 0; i < n; ++i) {
        out[i].bytes = {buffer.data() + i * DatagramMax, msgs[i].msg_len};
        out[i].from = {ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)};
    }
    return static_cast<std::size_t>(n);
}

void UdpSocket::interrupt() {
    interrupted_.store(true, std::memory_order_release);
    shutdown(s_->fd, SHUT_RD);
}

std::size_t UdpSocket::sendAll(std::span<const Outgoing> datagrams) {
    std::size_t failed = 0;
    mmsghdr msgs[BatchMax] = {};
    iovec iov[BatchMax];
    sockaddr_in to[BatchMax];
    for (std::size_t start = 0; start < datagrams.size(); start += BatchMax) {
        auto chunk = datagrams.subspan(start, std::min(BatchMax, datagrams.size() - start));
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            iov[i] = {const_cast<std::uint8_t*>(chunk[i].bytes.data()), chunk[i].bytes.size()};
            to[i] = toSockaddr(chunk[i].to);
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &to[i];
            msgs[i].msg_hdr.msg_namelen = sizeof to[i];
        }
        // sendmmsg stops at the first datagram that fails and reports it on
        // the next call; such a datagram is skipped.
        for (std::size_t i = 0; i < chunk.size();) {
            int sent = sendmmsg(s_->fd, msgs + i, static_cast<unsigned>(chunk.size() - i), 0);
            if (sent > 0) {
                i += static_cast<std::size_t>(sent);
            } else if (errno != EINTR) {
                ++i;
                ++failed;
            }
        }
    }
    return failed;
}

errs::Error UdpSocket::close() {
    if (!s_ || s_->fd < 0) return closedError();
    int fd = std::exchange(s_->fd, -1);
    if (::close(fd) != 0) return lastError("close");
    return {};
}

}  // namespace tarnwick::relay
