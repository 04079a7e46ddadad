#include "coord/secrets.h"

#include "codec/hex.h"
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
    if (a.size() != b.size() || a.empty()) return false;
    // Every byte is visited; the volatile accumulator keeps the compiler from
    // turning the loop into an early exit.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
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
