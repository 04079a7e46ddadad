#include "crypto/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace tarnwick::crypto {

namespace {

errs::Error failure(const char* call, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return errs::Error::make(std::string(call) + ": status " + code);
}

// The provider and hash object of one computation, closed on every way out.
struct HashHandles {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~HashHandles() {
        if (hash) ::BCryptDestroyHash(hash);
        if (alg) ::BCryptCloseAlgorithmProvider(alg, 0);
    }
};

// SHA-256 of message, keyed as HMAC when hmac is set.
errs::Result<Sha256Digest> run(bool hmac, std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    constexpr auto UlongMax = static_cast<std::size_t>(std::numeric_limits<ULONG>::max());
    if (key.size() > UlongMax) return errs::Error::make("hmac-sha-256 key too long");
    HashHandles h;
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&h.alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
    if (!BCRYPT_SUCCESS(status)) return failure("BCryptOpenAlgorithmProvider", status);
    // BCrypt does not write through the key pointer; its signature lacks const.
    std::uint8_t noKey = 0;
    PUCHAR keyBytes = key.empty() ? &noKey : const_cast<PUCHAR>(key.data());
    status = ::BCryptCreateHash(h.alg, &h.hash, nullptr, 0, hmac ? keyBytes : nullptr,
                                hmac ? static_cast<ULONG>(key.size()) : 0, 0);
    if (!BCRYPT_SUCCESS(status)) return failure("BCryptCreateHash", status);
    while (!message.empty()) {
        // One call takes at most a ULONG's worth of bytes.
        const std::size_t n = std::min(message.size(), UlongMax);
        status = ::BCryptHashData(h.hash, const_cast<PUCHAR>(message.data()), static_cast<ULONG>(n), 0);
        if (!BCRYPT_SUCCESS(status)) return failure("BCryptHashData", status);
        message = message.subspan(n);
    }
    Sha256Digest out{};
    status = ::BCryptFinishHash(h.hash, out.data(), static_cast<ULONG>(out.size()), 0);
    if (!BCRYPT_SUCCESS(status)) return failure("BCryptFinishHash", status);
    return out;
}

}  // namespace

errs::Result<Sha256Digest> sha256(std::span<const std::uint8_t> data) { return run(false, {}, data); }

errs::Result<Sha256Digest> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    return run(true, key, message);
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    // BCrypt has no comparison of its own. Every byte is visited; the volatile
    // accumulator keeps the compiler from turning the loop into an early exit.
    volatile std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<std::uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tarnwick::crypto
