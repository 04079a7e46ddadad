// The worked example of a session frame of the proof form that node authors
// check their implementations against: its inputs and the whole datagram.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::testsupport::proofexample {

inline constexpr std::string_view NodeID = "00112233445566778899aabbccddeeff";
inline constexpr std::string_view Token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr std::uint64_t Stamp = 1767225600000;  // 2026-01-01T00:00:00Z in milliseconds
inline constexpr std::uint64_t Counter = 1;
// The 48 bytes that the MAC covers.
inline constexpr std::string_view MessageHex =
    "7461726e7769636b2073657373696f6e"  // "tarnwick session"
    "00112233445566778899aabbccddeeff"  // node ID
    "0000019b76daa800"                  // stamp
    "0000000000000001";                 // counter
inline constexpr std::string_view MacHex = "32d359f9b6d5cac92144e984231bf06e957d0546a515b13b57c8621f41d87c08";
// The 87-byte datagram: header (destination all zero), then the payload.
inline constexpr std::string_view FrameHex =
    "5452574b0103"                                                      // magic, version 1, type 3
    "00112233445566778899aabbccddeeff"                                  // source: the node ID
    "00000000000000000000000000000000"                                  // destination
    "01"                                                                // proof marker
    "0000019b76daa800"                                                  // stamp
    "0000000000000001"                                                  // counter
    "32d359f9b6d5cac92144e984231bf06e957d0546a515b13b57c8621f41d87c08";  // MAC

}  // namespace tarnwick::testsupport::proofexample
