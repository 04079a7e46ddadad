/*
 * Builds and reads the proof form of a session payload. sessionProofPayload computes a MAC over
 * proofMessage, keyed by the token, and writes it after the marker, stamp and counter.
 * parseSessionProof takes those fields apart but does not check the MAC; that needs the same
 * message, built from the same ID, stamp and counter.
 */
#include "frame/session_proof.h"

#include <algorithm>

namespace tarnwick::frame {

namespace {

// The offsets come to 1, 9 and 17; with the 32 bytes of the MAC the payload is 49 bytes long.
constexpr std::size_t StampOffset = 1;
constexpr std::size_t CounterOffset = StampOffset + 8;
constexpr std::size_t MacOffset = CounterOffset + 8;

std::uint64_t readBigEndian(const std::uint8_t* at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | at[i];
    return v;
}

std::uint8_t* writeBigEndian(std::uint64_t v, std::uint8_t* at) {
    // Highest byte first; the position returned is the one after the eighth byte, so that calls
    // can be nested.
    for (int i = 7; i >= 0; --i) *at++ = static_cast<std::uint8_t>(v >> (8 * i));
    return at;
}

}  // namespace

std::optional<SessionProof> parseSessionProof(std::span<const std::uint8_t> payload) {
    // The exact length is tested first, which keeps the reads below in bounds.
    if (payload.size() != ProofLen || !isSessionProof(payload)) return std::nullopt;
    SessionProof proof{readBigEndian(&payload[StampOffset]), readBigEndian(&payload[CounterOffset]), {}};
    std::copy_n(&payload[MacOffset], proof.mac.size(), proof.mac.begin());
    return proof;
}

std::array<std::uint8_t, ProofMessageLen> proofMessage(const ID& id, std::uint64_t stamp, std::uint64_t counter) {
    std::array<std::uint8_t, ProofMessageLen> message;
    auto at = std::copy(ProofLabel.begin(), ProofLabel.end(), message.begin());
    at = std::copy(id.begin(), id.end(), at);
    // The inner call runs first and returns the place after the stamp, so the stamp comes before
    // the counter.
    writeBigEndian(counter, writeBigEndian(stamp, at));
    return message;
}

errs::Result<std::vector<std::uint8_t>> sessionProofPayload(const ID& id, std::string_view token,
                                                           std::uint64_t stamp, std::uint64_t counter) {
    auto mac = crypto::hmacSha256(crypto::bytesOf(token), proofMessage(id, stamp, counter));
    if (!mac.ok()) return mac.error();
    std::vector<std::uint8_t> payload(ProofLen);
    payload[0] = ProofMarker;
    auto at = writeBigEndian(counter, writeBigEndian(stamp, &payload[StampOffset]));
    std::copy(mac->begin(), mac->end(), at);
    return payload;
}

}  // namespace tarnwick::frame
