// The statements that write admin tokens to the admin_tokens table, and
// reading them back.
#pragma once

#include "coord/state.h"
#include "errs/error.h"
#include "pgsql/conn.h"

#include <vector>

namespace tarnwick::pgstore {

// Inserts the token, or updates every column of the row of its ID.
pgsql::Statement putAdminToken(const coord::DiskAdminToken& token);

// Every token, in order of creation.
errs::Result<std::vector<coord::DiskAdminToken>> readAdminTokens(pgsql::Conn& conn);

}  // namespace tarnwick::pgstore
