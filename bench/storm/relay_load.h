// Relayed data as a fleet makes it: two nodes stream data frames, one to the
// other, through the relay at a steady rate, while other nodes renew their
// relay sessions at a steady rate. The receiver times every datagram from
// its send to its arrival.
#pragma once

#include "frame/frame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::benchstorm {

struct RelayNode {
    frame::ID id;
    std::string token;
};

struct RelayFigures {
    std::uint64_t sent = 0, received = 0;
    double p50 = 0, p99 = 0, max = 0;  // one-way latency in milliseconds
};

class RelayLoad {
public:
    // from streams to to; the renewers take turns renewing their sessions.
    RelayLoad(std::uint16_t relayPort, RelayNode from, RelayNode to, std::vector<RelayNode> renewers);
    ~RelayLoad();
    RelayLoad(const RelayLoad&) = delete;
    RelayLoad& operator=(const RelayLoad&) = delete;

    // Opens the two streaming sessions; false when the relay does not forward.
    bool open();
    // Streams for the time given, then waits a moment for stragglers.
    RelayFigures run(double seconds, double dataPerSecond, double renewalsPerSecond);

private:
    void sendSession(int fd, const RelayNode& node);

    std::uint16_t relayPort_;
    RelayNode from_, to_;
    std::vector<RelayNode> renewers_;
    std::size_t nextRenewer_ = 0;
    int fromFd_, toFd_, renewFd_;
};

}  // namespace tarnwick::benchstorm
