// The HTTP status the API answers for each store error kind, from one table.
#pragma once

#include "coord/errors.h"
#include "errs/error.h"

#include <array>

namespace tarnwick::coord {

struct KindStatus {
    const errs::Kind* kind;
    int status;
};

// Kinds absent from the table (and errors with no kind) answer 500.
inline constexpr std::array<KindStatus, 7> StoreErrorStatus{{
    {&ErrUnauthorized, 401},
    {&ErrJoinKeyRefused, 401},
    {&ErrPoolFull, 409},
    {&ErrNoRange, 409},
    {&ErrRangeInUse, 409},
    {&ErrBadKey, 400},
    {&ErrBadRange, 400},
}};

// The status for err, looking through any wrapping.
int httpStatus(const errs::Error& err);

}  // namespace tarnwick::coord
