/*
 * Makes join keys and judges them later. makeJoinKey() checks the options, draws a secret and puts
 * its salt and hash in the record, handing the secret back beside it. secretMatches() and
 * stateOf() answer separate questions: a matching secret says nothing about whether the key still
 * admits a node.
 */
#include "coord/join_keys.h"

#include "codec/utf8.h"
#include "coord/salted_hash.h"

namespace tarnwick::coord {

namespace {

constexpr std::string_view SecretPrefix = "tk-";

}  // namespace

std::string_view stateName(JoinKeyState state) {
    switch (state) {
    case JoinKeyState::Valid:
        return "valid";
    case JoinKeyState::Spent:
        return "spent";
    case JoinKeyState::Expired:
        return "expired";
    case JoinKeyState::Revoked:
        return "revoked";
    }
    // Reached only by a value outside the enum, which is named as a refused key.
    return "revoked";
}

std::int64_t secondsOf(WallClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

errs::Error checkJoinKeyOptions(const JoinKeyOptions& options) {
    if (options.note.size() > MaxJoinKeyNoteBytes) {
        return errs::Error::make("the note is longer than " + std::to_string(MaxJoinKeyNoteBytes) + " bytes");
    }
    if (!codec::isValidUtf8(options.note)) return errs::Error::make("the note is not UTF-8 text");
    if (!options.reusable && options.uses < 1) return errs::Error::make("a key admits at least one node");
    if (options.expiresIn && options.expiresIn->count() <= 0) return errs::Error::make("a key expires after now");
    return {};
}

errs::Result<NewJoinKey> makeJoinKey(const JoinKeyOptions& options, WallClock::time_point now) {
    if (auto err = checkJoinKeyOptions(options); !err.ok()) return err;

    auto drawn = drawSecret(SecretPrefix);
    if (!drawn.ok()) return drawn.error().wrap("join key: %w");
    NewJoinKey made;
    made.secret = std::move(drawn->secret);
    DiskJoinKey& k = made.record;
    k.ID = std::move(drawn->id);
    k.Salt = std::move(drawn->salt);
    k.Hash = std::move(drawn->hash);
    k.Note = options.note;
    k.Created = secondsOf(now);
    // Created is cut to whole seconds: a key made at 1000.9 for 60 seconds gets 1060, and
    // stateOf() calls it expired from 1060 on.
    if (options.expiresIn) k.Expires = k.Created + options.expiresIn->count();
    k.Reusable = options.reusable;
    k.UsesLeft = options.reusable ? 0 : options.uses;
    k.Ephemeral = options.ephemeral;
    return made;
}

bool secretMatches(const DiskJoinKey& key, std::string_view secret) {
    return saltedHashMatches(key.Salt, key.Hash, secret);
}

// The first reason that holds names the state, so a revoked key that has also expired is Revoked.
// Expires 0 means no end, and UsesLeft counts only for a key that is not reusable, as
// makeJoinKey() stores 0 for the others.
JoinKeyState stateOf(const DiskJoinKey& key, WallClock::time_point now) {
    if (key.Revoked) return JoinKeyState::Revoked;
    if (key.Expires != 0 && secondsOf(now) >= key.Expires) return JoinKeyState::Expired;
    if (!key.Reusable && key.UsesLeft <= 0) return JoinKeyState::Spent;
    return JoinKeyState::Valid;
}

// Goes by prefix and length alone, two characters for each secret byte; what those characters are
// is not looked at.
bool looksLikeJoinKeySecret(std::string_view secret) {
    return secret.size() == SecretPrefix.size() + 2 * SecretBytes && secret.starts_with(SecretPrefix);
}

}  // namespace tarnwick::coord
