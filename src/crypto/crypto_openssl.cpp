/*
 * Computes SHA-256 and HMAC-SHA-256 with OpenSSL's one-shot calls and compares byte strings in
 * constant time. A digest is returned only if the library reports success and wrote exactly 32
 * bytes; otherwise the caller gets an error.
 */
#include "crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <limits>

namespace tarnwick::crypto {

errs::Result<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
    Sha256Digest out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
        return errs::Error::make("sha-256 failed");
    }
    return out;
}

errs::Result<Sha256Digest> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    // HMAC takes the key length as an int, so a longer key would be cut or turn negative in the
    // cast below.
    if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return errs::Error::make("hmac-sha-256 key too long");
    }
    Sha256Digest out{};
    unsigned int len = 0;
    // An empty key is a valid key; the library wants a non-null pointer for it.
    static constexpr std::uint8_t NoKey = 0;
    const void* keyBytes = key.empty() ? &NoKey : key.data();
    if (!HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), message.data(), message.size(), out.data(),
              &len) ||
        len != out.size()) {
        return errs::Error::make("hmac-sha-256 failed");
    }
    return out;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    // Two empty spans are equal without a call, as their pointers may be null.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarnwick::crypto
