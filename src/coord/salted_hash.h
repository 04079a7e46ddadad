// Secrets the store keeps only as a keyed hash: join keys of their own and
// admin tokens. Each record draws its own salt, and its hash is the
// HMAC-SHA-256 of the secret keyed by the salt's bytes.
#pragma once

#include "errs/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::coord {

// `bytes` random bytes from the system's secure source, as lowercase hex.
errs::Result<std::string> randomHex(std::size_t bytes);

// The hash of secret under the salt (hex) as 64 lowercase hex digits; empty
// when the salt is not hex or the library fails.
std::string saltedHash(std::string_view saltHex, std::string_view secret);

// Whether secret hashes to storedHash under the salt, compared in constant time.
bool saltedHashMatches(std::string_view saltHex, std::string_view storedHash, std::string_view secret);

}  // namespace tarnwick::coord
