// Many connections, each with one request sent and its answer awaited, read
// together through epoll: the load of nodes that wait for the map to change.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::benchnetmap {

class WaitingClients {
public:
    using Clock = std::chrono::steady_clock;

    WaitingClients();
    ~WaitingClients();
    WaitingClients(const WaitingClients&) = delete;
    WaitingClients& operator=(const WaitingClients&) = delete;

    // Opens a connection to 127.0.0.1:port and sends the request on it;
    // false when that fails.
    bool send(std::uint16_t port, const std::string& request);

    struct Answer {
        int status = 0;  // 0: none came, or the connection broke
        std::string body;
        Clock::time_point at;  // when its last byte came
    };
    // Reads until every connection has its whole answer or the deadline
    // passes; the answers in the order of the requests.
    std::vector<Answer> await(Clock::time_point deadline);

private:
    struct Pending {
        int fd;
        std::string raw;
        Answer answer;
        bool done = false;
    };
    // Whether raw holds a whole answer; fills answer when it does.
    static bool complete(Pending& p);

    int epoll_;
    std::vector<Pending> pending_;
};

}  // namespace tarnwick::benchnetmap
