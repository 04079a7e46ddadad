/*
 * Draws random secrets as hex text and checks presented ones against those held. The ID and token
 * makers all go through randomHex, so a failing random source reaches their callers as an error.
 */
#include "coord/secrets.h"

#include "codec/hex.h"
#include "crypto/crypto.h"
#include "secrand/random.h"

#include <vector>

namespace tarnwick::coord {

errs::Result<std::string> randomHex(std::size_t bytes) {
    std::vector<std::uint8_t> drawn(bytes);
    if (auto err = secrand::fill(drawn); !err.ok()) return err;
    return codec::hexEncode(drawn);
}

bool secretEqual(std::string_view a, std::string_view b) {
    // Without the empty test, two empty texts would count as equal and an unset secret would
    // match.
    return !a.empty() && crypto::constantTimeEqual(crypto::bytesOf(a), crypto::bytesOf(b));
}

bool macMatches(std::string_view secret, std::span<const std::uint8_t> message, std::span<const std::uint8_t> mac) {
    // HMAC accepts an empty key, so anyone could compute a matching proof for an unset secret.
    if (secret.empty()) return false;
    auto expected = crypto::hmacSha256(crypto::bytesOf(secret), message);
    return expected.ok() && crypto::constantTimeEqual(*expected, mac);
}

errs::Result<Secrets> newSecrets() {
    auto id = randomHex(16);
    if (!id.ok()) return id.error();
    auto token = newToken();
    if (!token.ok()) return token.error();
    return Secrets{std::move(*id), std::move(*token)};
}

errs::Result<std::string> newToken() { return randomHex(32); }

errs::Result<std::string> newJoinKey() { return randomHex(32); }

}  // namespace tarnwick::coord
