/*
 * Opens a database connection and ensures its schema before handing it over; either step's failure
 * is returned instead.
 */
#include "cmd/server/database_session.h"

#include "pgstore/schema.h"

namespace tarnwick::cmd {

errs::Result<pgsql::Conn> openDatabase(const std::string& url) {
    auto conn = pgsql::Conn::open(url);
    if (!conn.ok()) return conn.error();
    if (auto err = pgstore::ensureSchema(*conn); !err.ok()) return err;
    return conn;
}

}  // namespace tarnwick::cmd
