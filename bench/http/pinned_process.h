// Servers under test run as their own processes pinned to one CPU, and the
// load generator on the other.
#pragma once

#include "support/process.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::benchhttp {

inline constexpr int ServerCPU = 0;
inline constexpr int LoadCPU = 1;

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t freePort();
// The same for UDP.
std::uint16_t freeUdpPort();

// Starts program pinned to cpu, with TARNWICK_AUTH_KEY removed from its
// environment.
std::unique_ptr<testsupport::Process> startPinned(int cpu, const std::string& program,
                                                  const std::vector<std::string>& args);

// Waits until GET target on 127.0.0.1:port answers 200 and gives the answer's
// body; exits the program when it does not within ten seconds.
std::string awaitAnswer(std::uint16_t port, const std::string& target, const std::string& extraHeaders = "");

}  // namespace tarnwick::benchhttp
