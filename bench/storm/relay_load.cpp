/*
 * Drives a relay over loopback UDP and measures how long data frames take from one node to
 * another. open repeats the sessions of both ends until a probe gets through; run then sends
 * time-stamped frames at a set rate while a second thread receives them and records each latency.
 * Session renewals go out on a third socket in between.
 */
#include "storm/relay_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tarnwick::benchstorm {

namespace {

using Clock = std::chrono::steady_clock;

// Sender and receiver share this process and its steady clock, so their readings can be
// subtracted.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int loopbackSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int buffer = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    timeval wait{0, 100'000};  // receives end every 100 ms so that loops can stop
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The port stays zero, so the kernel picks a free one for each socket.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::perror("udp socket");
        std::exit(1);
    }
    return fd;
}

// Needs ascending input: with 10 values, p = 0.50 picks index 5. The min keeps p = 1 inside the
// list.
double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace

RelayLoad::RelayLoad(std::uint16_t relayPort, RelayNode from, RelayNode to, std::vector<RelayNode> renewers)
    : relayPort_(relayPort), from_(std::move(from)), to_(std::move(to)), renewers_(std::move(renewers)),
      fromFd_(loopbackSocket()), toFd_(loopbackSocket()), renewFd_(loopbackSocket()) {
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    relay.sin_port = htons(relayPort_);
    // Connecting a UDP socket fixes its peer, so send needs no address and recv takes datagrams
    // from the relay only.
    for (int fd : {fromFd_, toFd_, renewFd_}) ::connect(fd, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
}

RelayLoad::~RelayLoad() {
    for (int fd : {fromFd_, toFd_, renewFd_}) ::close(fd);
}

void RelayLoad::sendSession(int fd, const RelayNode& node) {
    auto session = frame::encode({frame::TypeSession, node.id, {}, {node.token.begin(), node.token.end()}});
    ::send(fd, session.data(), session.size(), 0);
}

// A datagram may be lost, so each attempt repeats both sessions before its probe. An attempt waits
// 20 ms plus at most 100 ms in recv, so 50 failures take about 6 s.
bool RelayLoad::open() {
    auto probe = frame::encode({frame::TypeData, from_.id, to_.id, std::vector<std::uint8_t>(8)});
    char buf[2048];
    for (int attempt = 0; attempt < 50; ++attempt) {
        sendSession(fromFd_, from_);
        sendSession(toFd_, to_);
        ::usleep(20'000);
        ::send(fromFd_, probe.data(), probe.size(), 0);
        if (::recv(toFd_, buf, sizeof buf, 0) > 0) {
            // Late probes are drained here, as run could take their zero payload for a time stamp
            // and record a huge latency.
            while (::recv(toFd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
            return true;
        }
    }
    return false;
}

RelayFigures RelayLoad::run(double seconds, double dataPerSecond, double renewalsPerSecond) {
    std::atomic<bool> stop{false};
    std::vector<double> latencies;
    // Room is set aside up front so that growing the vector does not delay the receiver.
    latencies.reserve(static_cast<std::size_t>(seconds * dataPerSecond) + 16);
    std::thread receiver([&] {
        std::uint8_t buf[2048];
        while (!stop.load()) {
            ssize_t n = ::recv(toFd_, buf, sizeof buf, 0);
            // A timed-out recv gives -1, which also lands here and leads back to the stop check.
            // The cast keeps the comparison signed; unsigned, -1 would pass as a huge length.
            if (n < static_cast<ssize_t>(frame::HeaderLen + 8)) continue;
            std::int64_t sentAt;
            std::memcpy(&sentAt, buf + frame::HeaderLen, sizeof sentAt);
            latencies.push_back(static_cast<double>(nowNs() - sentAt) / 1e6);
        }
    });

    RelayFigures figures;
    frame::Frame data{frame::TypeData, from_.id, to_.id, std::vector<std::uint8_t>(64)};
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    double renewed = 0;
    // Ticks follow the schedule, not the actual wake-up time, so after a late wake-up the overdue
    // ticks run without sleeping and the rate catches up. At 2500 frames per second, the tick at 1
    // ms sends 3 and the one at 2 ms sends 2.
    for (auto tick = start; tick < end; tick += std::chrono::milliseconds(1)) {
        std::this_thread::sleep_until(tick);
        const double elapsed = std::chrono::duration<double>(tick - start).count();
        while (static_cast<double>(figures.sent) < elapsed * dataPerSecond) {
            const std::int64_t at = nowNs();
            std::memcpy(data.Payload.data(), &at, sizeof at);
            auto bytes = frame::encode(data);
            ::send(fromFd_, bytes.data(), bytes.size(), 0);
            ++figures.sent;
        }
        // The empty test also guards the modulo against zero. nextRenewer_ outlives the call, so a
        // later run continues the rotation.
        for (; renewed < elapsed * renewalsPerSecond && !renewers_.empty(); ++renewed) {
            sendSession(renewFd_, renewers_[nextRenewer_++ % renewers_.size()]);
        }
    }
    // Frames still on their way get half a second to arrive before the receiver is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    // latencies belongs to the receiver until this join; reading or sorting it earlier would be a
    // data race.
    receiver.join();

    figures.received = latencies.size();
    std::sort(latencies.begin(), latencies.end());
    figures.p50 = percentile(latencies, 0.50);
    figures.p99 = percentile(latencies, 0.99);
    figures.max = latencies.empty() ? 0 : latencies.back();
    return figures;
}

}  // namespace tarnwick::benchstorm
