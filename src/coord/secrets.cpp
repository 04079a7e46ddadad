#include "coord/secrets.h"

#include "codec/hex.h"
#include "coord/store.h"
#include "secrand/random.h"

#include <array>

namespace coord {

namespace {

template <std::size_t N>
errs::Result<std::string> randomHex() {
    std::array<std::uint8_t, N> bytes{};
    if (auto err = secrand::fill(bytes)) return err;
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
    auto token = randomHex<32>();
    if (!token.ok()) return token.error();
    return Secrets{std::move(*id), std::move(*token)};
}

errs::Result<std::string> newJoinKey() { return randomHex<32>(); }

errs::Result<std::string> Store::EnsureAuthKey(const std::string& override) {
    std::lock_guard lock(mu);
    if (!override.empty()) {
        state.AuthKey = override;
        if (auto err = saveLocked()) return err;
        return override;
    }
    if (!state.AuthKey.empty()) return state.AuthKey;
    auto key = newJoinKey();
    if (!key.ok()) return key.error();
    state.AuthKey = *key;
    if (auto err = saveLocked()) return err;
    return std::move(*key);
}

bool Store::CheckAuth(std::string_view key) {
    std::lock_guard lock(mu);
    return secretEqual(state.AuthKey, key);
}

long Store::indexLocked(std::string_view id) const { return ids.find(id, state.Nodes); }

std::optional<nodeDisk> Store::findLocked(std::string_view id) const {
    long i = indexLocked(id);
    if (i < 0) return std::nullopt;
    return state.Nodes[static_cast<std::size_t>(i)];
}

bool Store::Authorize(std::string_view nodeID, std::string_view token) {
    std::lock_guard lock(mu);
    auto node = findLocked(nodeID);
    return node && secretEqual(node->Token, token);
}

}  // namespace coord
