/*
 * A valid note leads to a drawn secret whose ID, salt and hash go into the record while its text
 * goes only to the caller; later, admits checks a presented secret against that record's salt and
 * hash.
 */
#include "coord/admin_tokens.h"

#include "codec/utf8.h"
#include "coord/join_keys.h"
#include "coord/salted_hash.h"

namespace tarnwick::coord {

namespace {

constexpr std::string_view SecretPrefix = "ta-";

}  // namespace

errs::Result<NewAdminToken> makeAdminToken(std::string_view note, std::chrono::system_clock::time_point now) {
    if (note.size() > MaxAdminTokenNoteBytes) {
        return errs::Error::make("the note is longer than " + std::to_string(MaxAdminTokenNoteBytes) + " bytes");
    }
    if (!codec::isValidUtf8(note)) return errs::Error::make("the note is not UTF-8 text");
    auto drawn = drawSecret(SecretPrefix);
    if (!drawn.ok()) return drawn.error().wrap("admin token: %w");
    NewAdminToken made;
    made.secret = std::move(drawn->secret);
    DiskAdminToken& t = made.record;
    t.ID = std::move(drawn->id);
    t.Salt = std::move(drawn->salt);
    t.Hash = std::move(drawn->hash);
    t.Note = std::string(note);
    t.Created = secondsOf(now);
    return made;
}

bool looksLikeAdminToken(std::string_view secret) {
    // Only length (3 + 64 = 67) and prefix are tested, not the digits, so a match does not mean
    // the token exists.
    return secret.size() == SecretPrefix.size() + 2 * SecretBytes && secret.starts_with(SecretPrefix);
}

bool admits(const DiskAdminToken& token, std::string_view secret) {
    // Revocation is tested first, so a revoked token is refused without hashing.
    return !token.Revoked && saltedHashMatches(token.Salt, token.Hash, secret);
}

}  // namespace tarnwick::coord
