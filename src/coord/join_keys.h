// Join keys of their own: secrets an operator hands out, each admitting a
// number of nodes (or any number) until it expires or is revoked. The store
// keeps only a keyed hash of each secret, so nothing it saves admits a node.
#pragma once

#include "coord/state.h"
#include "errs/error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::coord {

using WallClock = std::chrono::system_clock;

// A wall-clock time as whole seconds since 1970 (UTC), as the store keeps times.
std::int64_t secondsOf(WallClock::time_point t);

enum class JoinKeyState { Valid, Spent, Expired, Revoked };

// "valid", "spent", "expired" or "revoked".
std::string_view stateName(JoinKeyState state);

// What an operator asks of a new key.
struct JoinKeyOptions {
    std::int64_t uses = 1;  // nodes it admits, at least 1; unused when reusable
    bool reusable = false;
    std::optional<std::chrono::seconds> expiresIn;  // none: never expires
    bool ephemeral = false;
    std::string note;
};

// The longest note a key carries, in bytes.
inline constexpr std::size_t MaxJoinKeyNoteBytes = 256;

// A new key: its stored record and its secret, which is given once and
// kept nowhere.
struct NewJoinKey {
    DiskJoinKey record;
    std::string secret;  // "tk-" and 64 lowercase hex digits
};

// Refuses a note too long or not UTF-8, uses below 1, an expiry not in the
// future: what an operator's request can get wrong.
errs::Error checkJoinKeyOptions(const JoinKeyOptions& options);

// Checks the options and draws a new key made at `now`.
errs::Result<NewJoinKey> makeJoinKey(const JoinKeyOptions& options, WallClock::time_point now);

// Whether secret is the key's, compared in constant time.
bool secretMatches(const DiskJoinKey& key, std::string_view secret);

// The key's state at `now`: revoked before expired before spent.
JoinKeyState stateOf(const DiskJoinKey& key, WallClock::time_point now);

// Whether the secret has the form of a key's secret, so that other texts
// (the network's join key among them) need no hashing.
bool looksLikeJoinKeySecret(std::string_view secret);

}  // namespace tarnwick::coord
