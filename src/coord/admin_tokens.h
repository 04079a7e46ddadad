// Admin tokens: the credentials of the admin API, made by the operator on the
// server's own machine. The store keeps only a keyed hash of each secret, and
// a secret has a form of its own ("ta-" and 64 hex digits), so neither a
// node's token nor a join key is ever taken for one.
#pragma once

#include "coord/state.h"
#include "errs/error.h"

#include <chrono>
#include <string>
#include <string_view>

namespace tarnwick::coord {

// The longest note a token carries, in bytes.
inline constexpr std::size_t MaxAdminTokenNoteBytes = 256;

// A new token: its stored record and its secret, which is given once and
// kept nowhere.
struct NewAdminToken {
    DiskAdminToken record;
    std::string secret;
};

// Checks the note (at most MaxAdminTokenNoteBytes of UTF-8) and draws a new
// token made at `now`.
errs::Result<NewAdminToken> makeAdminToken(std::string_view note, std::chrono::system_clock::time_point now);

// Whether secret has the form of an admin token's secret.
bool looksLikeAdminToken(std::string_view secret);

// Whether secret is the token's and the token is not revoked, compared in
// constant time.
bool admits(const DiskAdminToken& token, std::string_view secret);

}  // namespace tarnwick::coord
