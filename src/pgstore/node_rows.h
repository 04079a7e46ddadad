// A node's row: the statements that write it, for a batch
// (pgsql::Conn::execAll) inside a transaction, and the record read from it.
#pragma once

#include "coord/node_record.h"
#include "pgsql/conn.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::pgstore {

// Adds the node at the end of the registration order, or, when a row with its
// ID exists, sets that row's fields and keeps its place. A public key or an
// address that another row holds fails with pgsql::ErrUniqueViolation.
pgsql::Statement putNode(const coord::NodeRecord& node);

// Adds the node at the end of the registration order; an ID, a public key or
// an address that another row holds fails with pgsql::ErrUniqueViolation.
pgsql::Statement insertNode(const coord::NodeRecord& node);

// The columns a node's row is read with, in the order recordOfRow takes
// them (the last counts the local endpoints, which are read apart).
inline constexpr std::string_view NodeColumns =
    "id, token, hostname, public_key, address, public_endpoint, cardinality(local_endpoints), join_key, ephemeral, "
    "last_seen";

// The record of the node in row `row` of a result selected with NodeColumns,
// with its local endpoints.
coord::RecordPtr recordOfRow(const pgsql::Rows& rows, int row, std::vector<std::string> local);

// Removes the node's row; the others keep their order.
pgsql::Statement deleteNode(std::string_view id);

}  // namespace tarnwick::pgstore
