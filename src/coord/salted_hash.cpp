#include "coord/salted_hash.h"

#include "codec/hex.h"
#include "crypto/crypto.h"
#include "secrand/random.h"

#include <cstdint>
#include <vector>

namespace tarnwick::coord {

errs::Result<std::string> randomHex(std::size_t bytes) {
    std::vector<std::uint8_t> drawn(bytes);
    if (auto err = secrand::fill(drawn); !err.ok()) return err;
    return codec::hexEncode(drawn);
}

std::string saltedHash(std::string_view saltHex, std::string_view secret) {
    auto salt = codec::hexDecode(saltHex);
    if (!salt) return {};
    auto mac = crypto::hmacSha256(*salt, crypto::bytesOf(secret));
    if (!mac.ok()) return {};
    return codec::hexEncode(*mac);
}

bool saltedHashMatches(std::string_view saltHex, std::string_view storedHash, std::string_view secret) {
    const std::string hash = saltedHash(saltHex, secret);
    return !hash.empty() && crypto::constantTimeEqual(crypto::bytesOf(hash), crypto::bytesOf(storedHash));
}

}  // namespace tarnwick::coord
