// Kept-alive HTTP connections that sit idle after one answer each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::benchmemory {

class IdleConnections {
public:
    IdleConnections() = default;
    ~IdleConnections();
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // Opens count connections to 127.0.0.1:port and on each sends GET target
    // and reads the whole answer, leaving the connection open; false when a
    // connection or its answer fails.
    bool open(std::uint16_t port, const std::string& target, std::size_t count);

private:
    std::vector<int> fds_;
};

}  // namespace tarnwick::benchmemory
