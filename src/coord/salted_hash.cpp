/*
 * Makes secrets that can later be checked without being stored. drawSecret draws an ID, a salt and
 * a secret and hashes the last two with saltedHash; saltedHashMatches repeats that hash for a
 * presented secret and compares the results.
 */
#include "coord/salted_hash.h"

#include "codec/hex.h"
#include "coord/secrets.h"
#include "crypto/crypto.h"

namespace tarnwick::coord {

errs::Result<DrawnSecret> drawSecret(std::string_view prefix) {
    auto id = randomHex(8);
    if (!id.ok()) return id.error();
    auto salt = randomHex(16);
    if (!salt.ok()) return salt.error();
    auto secretHex = randomHex(SecretBytes);
    if (!secretHex.ok()) return secretHex.error();
    DrawnSecret drawn{std::move(*id), std::move(*salt), {}, std::string(prefix) + *secretHex};
    // The prefix is part of the hashed text, so a secret presented later must include it.
    drawn.hash = saltedHash(drawn.salt, drawn.secret);
    if (drawn.hash.empty()) return errs::Error::make("the secret's hash could not be made");
    return drawn;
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
    // saltedHash reports failure as an empty text, which must not count as equal to an empty
    // stored hash.
    return !hash.empty() && crypto::constantTimeEqual(crypto::bytesOf(hash), crypto::bytesOf(storedHash));
}

}  // namespace tarnwick::coord
