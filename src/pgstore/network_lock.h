// The lock that makes one server the active one on a database: a
// session-level advisory lock, held until the session that took it ends (the
// server stops, crashes, is killed, or loses its connection), at which moment
// PostgreSQL releases it and another server can take it.
#pragma once

#include "errs/error.h"
#include "pgsql/conn.h"

#include <string>

namespace tarnwick::pgstore {

// True when this session now holds the lock (or held it already); false when
// another session holds it.
errs::Result<bool> tryTakeNetworkLock(pgsql::Conn& conn);

// The lock is a server's to hold; commands that write otherwise take it for
// their own short work and refuse while a server is active, saying where
// that server connects from.
errs::Error takeNetworkLockOrRefuse(pgsql::Conn& conn);

// A server's identity on its database, which two processes can compare
// without comparing connection texts: it names the session that holds the
// lock, in one run of one cluster, and the database. The identity of conn's
// own session:
errs::Result<std::string> sessionIdentity(pgsql::Conn& conn);
// The identity of the session that holds the lock; empty when none does.
errs::Result<std::string> lockHolderIdentity(pgsql::Conn& conn);

}  // namespace tarnwick::pgstore
