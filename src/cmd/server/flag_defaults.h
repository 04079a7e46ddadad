// The defaults of the command-line flags, each stated once: the flag
// definitions, the usage text and the code that looks at a value all take
// them from here.
#pragma once

namespace tarnwick::cmd {

inline constexpr const char* DefaultDataDir = "data";
inline constexpr const char* DefaultHttpAddress = "0.0.0.0:8080";
inline constexpr const char* DefaultRelayAddress = "0.0.0.0:3478";
inline constexpr const char* DefaultRelayAuth = "any";  // session frames of either form
inline constexpr const char* DefaultAdvertiseHost = "127.0.0.1";
inline constexpr const char* DefaultMetricsAddress = "";  // off

}  // namespace tarnwick::cmd
