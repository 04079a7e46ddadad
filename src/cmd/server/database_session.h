// A session on the database that holds the state, as every command that
// works on the database opens it.
#pragma once

#include "errs/error.h"
#include "pgsql/conn.h"

#include <string>

namespace tarnwick::cmd {

// A session on the database with the tables made and checked.
errs::Result<pgsql::Conn> openDatabase(const std::string& url);

}  // namespace tarnwick::cmd
