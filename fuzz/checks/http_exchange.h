// Raw bytes to a local TCP server and whatever comes back: the client sends
// everything, then shuts its sending side, so that the server sees the end of
// the input at once and no exchange waits for a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::fuzzcheck {

// Reads the answer until the server closes the connection or `patience`
// passes without a byte.
std::string halfClosedExchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds patience);

}  // namespace tarnwick::fuzzcheck
