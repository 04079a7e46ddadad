/*
 * Sets up the sockets and thread placement that a benchmark run needs. Failing to pin, create or
 * bind ends the process through die(), while a refused priority, buffer size or timeout does not.
 */
#include "relay/loopback.h"

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

namespace tarnwick::benchrelay {

namespace {

// 1 is the lowest SCHED_FIFO priority on Linux, yet still runs ahead of normally scheduled
// threads.
const sched_param FifoPriority{1};

}  // namespace

void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

void pinTo(int cpu, bool realtime) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) die("sched_setaffinity");
    if (realtime) sched_setscheduler(0, SCHED_FIFO, &FifoPriority);
}

bool tryRealtime() { return sched_setscheduler(0, SCHED_FIFO, &FifoPriority) == 0; }

int loopbackSocket(int receiveBuffer) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) die("socket");
    // The forced form may exceed the system's rmem_max but needs CAP_NET_ADMIN; without it, the
    // plain option is capped at that limit.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    timeval wait{0, 50'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Port 0 lets the kernel choose; addressOf() reads the choice back.
    sockaddr_in at = loopbackPort(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) die("bind");
    return fd;
}

sockaddr_in addressOf(int fd) {
    sockaddr_in at{};
    socklen_t len = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    return at;
}

sockaddr_in loopbackPort(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    return at;
}

}  // namespace tarnwick::benchrelay
