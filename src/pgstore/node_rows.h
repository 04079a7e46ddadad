// The statements that write one node's row, for a batch (pgsql::Conn::execAll)
// inside a transaction.
#pragma once

#include "coord/state.h"
#include "pgsql/conn.h"

#include <string_view>

namespace tarnwick::pgstore {

// Adds the node at the end of the registration order, or, when a row with its
// ID exists, sets that row's fields and keeps its place. A public key or an
// address that another row holds fails with pgsql::ErrUniqueViolation.
pgsql::Statement putNode(const coord::DiskNode& node);

// Adds the node at the end of the registration order; an ID, a public key or
// an address that another row holds fails with pgsql::ErrUniqueViolation.
pgsql::Statement insertNode(const coord::DiskNode& node);

// Removes the node's row; the others keep their order.
pgsql::Statement deleteNode(std::string_view id);

}  // namespace tarnwick::pgstore
