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
inline constexpr const char* DefaultLogFormat = "logfmt";
inline constexpr const char* DefaultEphemeralAfter = "30m";
inline constexpr const char* DefaultIdleTimeout = "120s";
inline constexpr const char* DefaultBodyTimeout = "30s";
inline constexpr const char* DefaultWriteTimeout = "30s";
inline constexpr const char* DefaultMaxConnections = "auto";
inline constexpr const char* DefaultMaxConnectionsPerIp = "256";
inline constexpr const char* DefaultJoinKeyFailures = "10";
inline constexpr const char* DefaultEndpointBurst = "20";
inline constexpr const char* DefaultEndpointInterval = "1s";
inline constexpr const char* DefaultRegistrationsPerMinute = "0";  // no limit

}  // namespace tarnwick::cmd
