// The tables that hold a network's state in a database.
//
//   network    one row: the schema version, the range, the join key and
//              whether it is switched off
//   nodes      one row per node; seq keeps the registration order, and the ID,
//              the public key and the address are each unique
//   join_keys  one row per join key of its own (a hash of its secret, never
//              the secret); seq keeps the order of creation
//
// They are made on first use. A database whose tables of these names belong
// to another program, or to a newer release, is refused with PostgreSQL's
// own message or a clear one, and nothing is written to it.
#pragma once

#include "errs/error.h"
#include "pgsql/conn.h"

namespace tarnwick::pgstore {

// The layout these tables have in this release; a later release that
// changes them migrates from the version it finds.
inline constexpr int SchemaVersion = 3;

// Makes the tables when they are missing and checks them.
errs::Error ensureSchema(pgsql::Conn& conn);

}  // namespace tarnwick::pgstore
