#include "coord/secrets.h"

#include "codec/hex.h"
#include "crypto/crypto.h"
#include "secrand/random.h"

#include <array>

namespace tarnwick::coord {

namespace {

template <std::size_t N>
errs::Result<std::string> randomHex() {
    std::array<std::uint8_t, N> bytes{};
    if (auto err = secrand::fill(bytes); !err.ok()) return err;
    return codec::hexEncode(bytes);
}

}  // namespace

bool secretEqual(std::string_view a, std::string_view b) {
    return !a.empty() && crypto::constantTimeEqual(crypto::bytesOf(a), crypto::bytesOf(b));
}

bool macMatches(std::string_view secret, std::span<const std::uint8_t> message, std::span<const std::uint8_t> mac) {
    if (secret.empty()) return false;
    auto expected = crypto::hmacSha256(crypto::bytesOf(secret), message);
    return expected.ok() && crypto::constantTimeEqual(*expected, mac);
}

errs::Result<Secrets> newSecrets() {
    auto id = randomHex<16>();
    if (!id.ok()) return id.error();
    auto token = newToken();
    if (!token.ok()) return token.error();
    return Secrets{std::move(*id), std::move(*token)};
}

errs::Result<std::string> newToken() { return randomHex<32>(); }

errs::Result<std::string> newJoinKey() { return randomHex<32>(); }

}  // namespace tarnwick::coord
