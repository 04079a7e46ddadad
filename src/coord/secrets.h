// Shared secrets: comparing them, checking a proof made with one, and making
// a new node's ID and token.
#pragma once

#include "errs/error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::coord {

// True when a and b are equal and not empty. The time taken depends on the
// length alone, never on where the texts differ.
bool secretEqual(std::string_view a, std::string_view b);

// True when mac is the HMAC-SHA-256 of message keyed by the bytes of secret,
// which is not empty; compared in constant time.
bool macMatches(std::string_view secret, std::span<const std::uint8_t> message, std::span<const std::uint8_t> mac);

struct Secrets {
    std::string id;     // 16 random bytes as 32 lowercase hex digits
    std::string token;  // 32 random bytes as 64 lowercase hex digits
};

// Draws the ID's bytes, then the token's, from the system's secure source.
errs::Result<Secrets> newSecrets();

// `bytes` random bytes from the system's secure source, as lowercase hex.
errs::Result<std::string> randomHex(std::size_t bytes);

// 32 random bytes as 64 lowercase hex digits: a node's new token, drawn from
// the same source as newSecrets.
errs::Result<std::string> newToken();

// 32 random bytes as 64 lowercase hex digits: a generated join key.
errs::Result<std::string> newJoinKey();

}  // namespace tarnwick::coord
