// The relay datagram: a fixed 38-byte header (magic, version, type, source
// and destination node IDs) followed by a payload that runs to the end of the
// datagram. Also the conversions of a node ID between its raw 16 bytes and its
// text of 32 lowercase hexadecimal digits. Pure functions, safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"

namespace tarnwick::frame {

inline constexpr std::array<std::uint8_t, 4> Magic = {'T', 'R', 'W', 'K'};
inline constexpr std::uint8_t Version = 1;
inline constexpr std::size_t HeaderLen = 38;
inline constexpr std::size_t IDLen = 16;

inline constexpr std::uint8_t TypeStun = 1;      // address query, node to relay
inline constexpr std::uint8_t TypeStunResp = 2;  // answer to an address query
inline constexpr std::uint8_t TypeSession = 3;   // session registration, payload is the token
inline constexpr std::uint8_t TypeProbe = 4;     // valid, ignored by the relay
inline constexpr std::uint8_t TypeData = 5;      // data to be relayed unchanged

// A raw node ID, compared and hashed by value.
using ID = std::array<std::uint8_t, IDLen>;

// One decoded frame; the payload is owned by the frame.
struct Frame {
    std::uint8_t Type = 0;
    ID Src{};
    ID Dst{};
    std::vector<std::uint8_t> Payload;

    friend bool operator==(const Frame&, const Frame&) = default;
};

// The header fields of a datagram, read without copying its payload.
struct Header {
    std::uint8_t Type = 0;
    ID Src{};
    ID Dst{};
};

// Checks a datagram as parse does, with the same messages, and gives its
// header; the payload is datagram[HeaderLen:]. Allocates only on failure.
errs::Result<Header> parseHeader(std::span<const std::uint8_t> datagram);

// Decodes a datagram: "short frame" under HeaderLen bytes, "unknown frame"
// for a wrong magic or version, "unknown frame type %d" for a type outside
// 1..5. The payload is a fresh copy; an empty payload allocates nothing.
errs::Result<Frame> parse(std::span<const std::uint8_t> datagram);

// HeaderLen plus the payload's bytes, in one allocation. The type is written
// as given, without a check.
std::vector<std::uint8_t> encode(const Frame& f);

// The ID of its text: exactly 32 lowercase hexadecimal digits, the one text
// form of a node ID (what formatID writes, what the store keeps and
// compares). Anything else, upper-case digits included, gives
// "invalid node id".
errs::Result<ID> parseID(std::string_view text);

// The text with the upper-case hexadecimal digits A-F made lower case; every
// other byte as it is. For the edges that accept an ID as a person or a node
// may write it, in either case: parseID(foldIDCase(text)) tells whether the
// text is well formed there, while the text itself, unfolded, is what is
// looked up.
std::string foldIDCase(std::string_view text);

// 32 lowercase hexadecimal digits.
std::string formatID(const ID& id);

}  // namespace tarnwick::frame
