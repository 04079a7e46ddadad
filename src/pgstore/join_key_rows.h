// The statements that write join keys of their own to the join_keys table,
// and reading them back.
#pragma once

#include "coord/state.h"
#include "errs/error.h"
#include "pgsql/conn.h"

#include <vector>

namespace tarnwick::pgstore {

// Inserts the key, or updates every column of the row of its ID.
pgsql::Statement putJoinKey(const coord::DiskJoinKey& key);

// Every key, in order of creation.
errs::Result<std::vector<coord::DiskJoinKey>> readJoinKeys(pgsql::Conn& conn);

}  // namespace tarnwick::pgstore
