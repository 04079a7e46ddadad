// The store's error kinds. Callers test for a kind with Error::is, never for
// a message; wrapping keeps the kind.
#pragma once

#include "errs/error.h"

namespace tarnwick::coord {

inline constexpr errs::Kind ErrNoRange{"no IP range configured"};
inline constexpr errs::Kind ErrPoolFull{"IP range is full"};
inline constexpr errs::Kind ErrBadKey{"invalid public key"};
inline constexpr errs::Kind ErrUnauthorized{"unauthorized"};
inline constexpr errs::Kind ErrRangeInUse{"cannot change IP range while clients are registered"};
inline constexpr errs::Kind ErrBadRange{"invalid IP range"};
inline constexpr errs::Kind ErrNoNode{"no such node"};
// The same message as a wrong join key: a spent, expired or revoked key
// tells nothing more.
inline constexpr errs::Kind ErrJoinKeyRefused{"invalid auth key"};
inline constexpr errs::Kind ErrNoJoinKey{"no such join key"};
inline constexpr errs::Kind ErrNoAdminToken{"no such admin token"};

}  // namespace tarnwick::coord
