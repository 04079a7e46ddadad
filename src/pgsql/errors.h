// The kinds of database errors. Every error's message is "database: "
// followed by what PostgreSQL (or its client library) said, on one line.
#pragma once

#include "errs/error.h"

namespace tarnwick::pgsql {

// No session could be opened: a bad connection text, an unreachable server,
// refused credentials.
inline constexpr errs::Kind ErrConnect{"cannot connect to the database"};
// The session ended: the server went away, or the backend was terminated.
inline constexpr errs::Kind ErrConnectionLost{"database connection lost"};
// A statement would have stored a second row with a value that must be unique.
inline constexpr errs::Kind ErrUniqueViolation{"duplicate value in the database"};
// Any other statement failure.
inline constexpr errs::Kind ErrStatement{"database statement failed"};

}  // namespace tarnwick::pgsql
