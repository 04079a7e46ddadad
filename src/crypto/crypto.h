// Hashes and message authentication codes from the system's cryptographic
// library (OpenSSL's libcrypto on Linux, BCrypt on Windows), and comparison
// of secrets in constant time. Pure functions, safe on any thread.
#pragma once

#include "errs/error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::crypto {

inline constexpr std::size_t Sha256Len = 32;
using Sha256Digest = std::array<std::uint8_t, Sha256Len>;

// SHA-256 of data. Fails only when the library cannot run the hash.
errs::Result<Sha256Digest> sha256(std::span<const std::uint8_t> data);

// HMAC-SHA-256 of message under key (of any length, empty included).
errs::Result<Sha256Digest> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// True when a and b hold the same bytes. For inputs of equal length the time
// taken depends on the length alone, never on where they differ; inputs of
// different lengths are unequal at once.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The bytes of a text, for the functions above.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tarnwick::crypto
