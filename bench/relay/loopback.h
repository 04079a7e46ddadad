// What the relay benchmarks share: UDP sockets on 127.0.0.1 and threads
// pinned to one CPU, on Linux system calls.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace tarnwick::benchrelay {

inline constexpr int ForwarderBuffer = 4 << 20;  // as the relay asks for
inline constexpr int ReceiverBuffer = 16 << 20;

// Prints what failed with the system's reason and ends the process.
[[noreturn]] void die(const char* what);

// Pins the calling thread to one CPU; at a real-time priority when realtime
// is set, so that other work on the machine does not preempt it in mid-run.
void pinTo(int cpu, bool realtime);

// Whether this process may run threads at a real-time priority; when it may,
// the calling thread now does.
bool tryRealtime();

// A UDP socket on 127.0.0.1 with a port of the system's choice, whose
// receives end every 50 ms so that loops can stop.
int loopbackSocket(int receiveBuffer);

sockaddr_in addressOf(int fd);
sockaddr_in loopbackPort(std::uint16_t port);

}  // namespace tarnwick::benchrelay
