// Writing one node's row. Callers run these inside a transaction.
#pragma once

#include "coord/state.h"
#include "errs/error.h"
#include "pgsql/conn.h"

#include <string_view>

namespace pgstore {

// Adds the node at the end of the registration order, or, when a row with its
// ID exists, sets that row's fields and keeps its place. A public key or an
// address that another row holds fails with pgsql::ErrUniqueViolation.
errs::Error putNode(pgsql::Conn& conn, const coord::nodeDisk& node);

// Adds the node at the end of the registration order; an ID, a public key or
// an address that another row holds fails with pgsql::ErrUniqueViolation.
errs::Error insertNode(pgsql::Conn& conn, const coord::nodeDisk& node);

// Removes the node's row; the others keep their order.
errs::Error deleteNode(pgsql::Conn& conn, std::string_view id);

}  // namespace pgstore
