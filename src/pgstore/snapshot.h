// The whole state of a database at once: reading it, and filling an empty
// database with it.
#pragma once

#include "coord/persistence.h"
#include "errs/error.h"
#include "pgsql/conn.h"

namespace tarnwick::pgstore {

// The range, the join key and every node in registration order, as one
// consistent snapshot: changes committed while it is read are not seen.
errs::Result<coord::StateView> readState(pgsql::Conn& conn);

// Writes state into a database that holds none (no range, no join key, no
// node), in one transaction: all of it or, on any failure, nothing.
errs::Error importState(pgsql::Conn& conn, const coord::StateView& state);

}  // namespace tarnwick::pgstore
