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
//
// Datagrams of one size that follow each other to one destination (a burst
// between two relayed nodes) leave as one message that the system cuts into
// datagrams of that size (UDP segmentation offload): one pass through the
// network stack for the run instead of one per datagram.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "relay/listen_address.h"
#include "relay/udp_socket.h"

namespace tarnwick::relay {

struct UdpSocket::State {
    int fd = -1;
    bool segmentation = true;  // runs of datagrams leave as one message; off where the system cannot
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

// The most datagrams, and bytes, that one segmented message may carry.
constexpr std::size_t SegmentsMax = 64;
constexpr std::size_t SegmentedBytesMax = 65507;

// How many datagrams from the first of `rest` on can leave as one message.
std::size_t runLength(std::span<const Outgoing> rest) {
    const Outgoing& first = rest[0];
    const std::size_t size = first.bytes.size();
    std::size_t n = 1;
    while (n < rest.size() && n < SegmentsMax && (n + 1) * size <= SegmentedBytesMax && rest[n].to.addr == first.to.addr && rest[n].to.port == first.to.port &&
           rest[n].bytes.size() == size && size > 0) {
        ++n;
    }
    return n;
}

// Room for the control message that gives a message's segment size.
union SegmentControl {
    char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
    cmsghdr align;
};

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

errs::Result<std::unique_ptr<UdpSocket>> UdpSocket::open(std::string_view addr) {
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

namespace {

// Sends one datagram on its own; false when it fails.
bool sendOne(int fd, const Outgoing& datagram) {
    const sockaddr_in to = toSockaddr(datagram.to);
    ssize_t sent;
    do {
        sent = sendto(fd, datagram.bytes.data(), datagram.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                      sizeof to);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0;
}

}  // namespace

std::size_t UdpSocket::sendAll(std::span<const Outgoing> datagrams) {
    std::size_t failed = 0;
    mmsghdr msgs[BatchMax] = {};
    iovec iov[BatchMax];
    sockaddr_in to[BatchMax];
    SegmentControl control[BatchMax];
    std::span<const Outgoing> runs[BatchMax];
    for (std::size_t start = 0; start < datagrams.size(); start += BatchMax) {
        auto chunk = datagrams.subspan(start, std::min(BatchMax, datagrams.size() - start));
        // One message per run of datagrams that can leave together.
        std::size_t count = 0;
        for (std::size_t i = 0; i < chunk.size(); ++count) {
            const std::size_t n = s_->segmentation ? runLength(chunk.subspan(i)) : 1;
            runs[count] = chunk.subspan(i, n);
            for (std::size_t k = i; k < i + n; ++k) {
                iov[k] = {const_cast<std::uint8_t*>(chunk[k].bytes.data()), chunk[k].bytes.size()};
            }
            to[count] = toSockaddr(chunk[i].to);
            msghdr& m = msgs[count].msg_hdr;
            m = {};
            m.msg_iov = &iov[i];
            m.msg_iovlen = n;
            m.msg_name = &to[count];
            m.msg_namelen = sizeof to[count];
            if (n > 1) {
                m.msg_control = control[count].bytes;
                m.msg_controllen = sizeof control[count].bytes;
                cmsghdr* c = CMSG_FIRSTHDR(&m);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
                const auto size = static_cast<std::uint16_t>(chunk[i].bytes.size());
                std::memcpy(CMSG_DATA(c), &size, sizeof size);
            }
            i += n;
        }
        // sendmmsg stops at the first message that fails and reports it on
        // the next call. A failed datagram is skipped; the datagrams of a
        // failed run are sent one by one, and a system that cannot cut
        // messages is not asked again.
        for (std::size_t i = 0; i < count;) {
            int sent = sendmmsg(s_->fd, msgs + i, static_cast<unsigned>(count - i), 0);
            if (sent > 0) {
                i += static_cast<std::size_t>(sent);
            } else if (errno != EINTR) {
                if (runs[i].size() > 1) {
                    if (errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP) s_->segmentation = false;
                    for (const Outgoing& d : runs[i]) failed += sendOne(s_->fd, d) ? 0 : 1;
                } else {
                    ++failed;
                }
                ++i;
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
