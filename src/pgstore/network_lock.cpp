#include "pgstore/network_lock.h"

namespace pgstore {

errs::Result<bool> tryTakeNetworkLock(pgsql::Conn& conn) {
    // One fixed key: a database holds one network.
    auto rows = conn.query("SELECT pg_try_advisory_lock(8387794343094462835)");
    if (!rows.ok()) return rows.error();
    return rows->text(0, 0) == "t";
}

errs::Error takeNetworkLockOrRefuse(pgsql::Conn& conn) {
    auto taken = tryTakeNetworkLock(conn);
    if (!taken.ok()) return taken.error();
    if (!*taken) return errs::Error::make("a server is active on this database; stop it first");
    return {};
}

}  // namespace pgstore
