// Secrets the store keeps only as a keyed hash: join keys of their own and
// admin tokens. Each record draws its own salt, and its hash is the
// HMAC-SHA-256 of the secret keyed by the salt's bytes.
#pragma once

#include "errs/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::coord {

// The random bytes of a secret; its text is a prefix and twice as many hex digits.
inline constexpr std::size_t SecretBytes = 32;

// A new secret and what the store keeps of it.
struct DrawnSecret {
    std::string id;      // 16 lowercase hex digits; not secret
    std::string salt;    // 32 lowercase hex digits
    std::string hash;    // saltedHash(salt, secret)
    std::string secret;  // prefix and 64 lowercase hex digits, given once
};

// Draws a secret with this prefix, its ID and salt, and hashes it.
errs::Result<DrawnSecret> drawSecret(std::string_view prefix);

// The hash of secret under the salt (hex) as 64 lowercase hex digits; empty
// when the salt is not hex or the library fails.
std::string saltedHash(std::string_view saltHex, std::string_view secret);

// Whether secret hashes to storedHash under the salt, compared in constant time.
bool saltedHashMatches(std::string_view saltHex, std::string_view storedHash, std::string_view secret);

}  // namespace tarnwick::coord
