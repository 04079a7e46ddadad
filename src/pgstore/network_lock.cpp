#include "pgstore/network_lock.h"

namespace tarnwick::pgstore {

namespace {

// One fixed key: a database holds one network.
constexpr const char* lockKey = "8387794343094462835";

// Selects the lock's row of pg_locks, as l, while a session holds it.
constexpr std::string_view HeldLock =
    "l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 AND l.database = "
    "(SELECT oid FROM pg_database WHERE datname = current_database()) "
    "AND ((l.classid::int8 << 32) | l.objid::int8) = $1::int8";

// A session's identity from its backend process ID, pid: the moment the
// cluster's server started (in microseconds since 1970, which read the same
// in every time zone), the process ID and the database's name. A process ID
// names one session only for as long as the cluster runs, and the start time
// names that run. Every role may read all three.
constexpr std::string_view Identity =
    "(extract(epoch FROM pg_postmaster_start_time()) * 1000000)::int8 || '/' || pid || '/' || current_database()";

// Where the session that holds the lock comes from, as " (NAME, connected
// from ADDR)"; empty when it cannot be told (the holder just ended, or the
// database does not show other sessions to this role).
std::string holderOf(pgsql::Conn& conn) {
    auto rows = conn.query(
        "SELECT a.application_name, coalesce(host(a.client_addr), '') FROM pg_locks l "
        "JOIN pg_stat_activity a ON a.pid = l.pid WHERE " + std::string(HeldLock),
        {lockKey});
    if (!rows.ok() || rows->count() != 1) return "";
    const std::string name(rows->text(0, 0));
    const std::string address(rows->text(0, 1));
    return " (" + (name.empty() ? std::string("no application name") : name) + ", connected " +
           (address.empty() ? std::string("over a local socket") : "from " + address) + ")";
}

}  // namespace

errs::Result<bool> tryTakeNetworkLock(pgsql::Conn& conn) {
    auto rows = conn.query("SELECT pg_try_advisory_lock($1::int8)", {lockKey});
    if (!rows.ok()) return rows.error();
    return rows->text(0, 0) == "t";
}

errs::Error takeNetworkLockOrRefuse(pgsql::Conn& conn) {
    auto taken = tryTakeNetworkLock(conn);
    if (!taken.ok()) return taken.error();
    if (!*taken) return errs::Error::make("a server is active on this database" + holderOf(conn) + "; stop it first");
    return {};
}

errs::Result<std::string> sessionIdentity(pgsql::Conn& conn) {
    auto rows = conn.query("SELECT " + std::string(Identity) + " FROM (SELECT pg_backend_pid() AS pid) s");
    if (!rows.ok()) return rows.error();
    return rows->string(0, 0);
}

errs::Result<std::string> lockHolderIdentity(pgsql::Conn& conn) {
    auto rows = conn.query("SELECT " + std::string(Identity) + " FROM pg_locks l WHERE " + std::string(HeldLock),
                           {lockKey});
    if (!rows.ok()) return rows.error();
    return rows->count() == 1 ? rows->string(0, 0) : std::string();
}

}  // namespace tarnwick::pgstore
