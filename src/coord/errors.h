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

}  // namespace tarnwick::coord
