// The proof form of a session frame's payload, with which a node shows that
// it holds its token without sending it:
//
//   offset  0: ProofMarker (1 byte); a token is text and never starts with it
//   offset  1: stamp, milliseconds since 1970-01-01 UTC, 8 bytes big-endian
//   offset  9: counter, 8 bytes big-endian
//   offset 17: HMAC-SHA-256, keyed by the token's text, of the proof message
//
// The proof message is ProofLabel, the frame's source node ID (16 raw bytes),
// the stamp and the counter, as laid out above: 48 bytes. Pure functions,
// safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "errs/error.h"
#include "frame/frame.h"

namespace tarnwick::frame {

inline constexpr std::uint8_t ProofMarker = 0x01;
inline constexpr std::string_view ProofLabel = "tarnwick session";
inline constexpr std::size_t ProofLen = 1 + 8 + 8 + crypto::Sha256Len;
inline constexpr std::size_t ProofMessageLen = ProofLabel.size() + IDLen + 8 + 8;

struct SessionProof {
    std::uint64_t stamp = 0;  // milliseconds since 1970-01-01 UTC
    std::uint64_t counter = 0;
    crypto::Sha256Digest mac{};
};

// Whether a session frame's payload is of the proof form: it starts with
// ProofMarker. Any other payload is a token.
inline bool isSessionProof(std::span<const std::uint8_t> payload) {
    return !payload.empty() && payload[0] == ProofMarker;
}

// The fields of a proof-form payload; nothing unless it is exactly ProofLen
// bytes that start with ProofMarker.
std::optional<SessionProof> parseSessionProof(std::span<const std::uint8_t> payload);

// The bytes that the MAC of a proof from node id covers.
std::array<std::uint8_t, ProofMessageLen> proofMessage(const ID& id, std::uint64_t stamp, std::uint64_t counter);

// The proof-form payload that node id, holding token, sends with stamp and
// counter. Fails only when the MAC cannot be computed.
errs::Result<std::vector<std::uint8_t>> sessionProofPayload(const ID& id, std::string_view token,
                                                           std::uint64_t stamp, std::uint64_t counter);

}  // namespace tarnwick::frame
