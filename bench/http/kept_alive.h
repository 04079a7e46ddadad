// One kept-alive HTTP/1.1 connection to 127.0.0.1 that sends a request and
// reads its whole answer, again and again, in reads of up to 256 KiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::benchhttp {

class KeptAlive {
public:
    explicit KeptAlive(std::uint16_t port);
    ~KeptAlive();
    KeptAlive(const KeptAlive&) = delete;
    KeptAlive& operator=(const KeptAlive&) = delete;

    // Sends the request bytes and gives the answer's status; 0 when the
    // connection failed (it is then made again for the next request).
    int exchange(const std::string& request);
    // Ends a wait in exchange() from another thread.
    void cut();

private:
    bool connect();

    std::uint16_t port_;
    int fd_ = -1;
    std::string pending_;  // bytes of the answer's head, and any read beyond the last answer
    std::vector<char> buffer_ = std::vector<char>(256 * 1024);
};

}  // namespace tarnwick::benchhttp
