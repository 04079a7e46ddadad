// The state in the data directory, or in a PostgreSQL database when
// --database (or TARNWICK_DATABASE) names one.
#include "cmd/server/storage.h"

#include "cmd/server/commands.h"
#include "cmd/server/sub_command.h"
#include "coord/state_file.h"
#include "fsys/files.h"
#include "pgstore/database_state.h"
#include "pgstore/network_lock.h"
#include "pgstore/schema.h"
#include "pgstore/snapshot.h"

#include <boost/asio/ip/host_name.hpp>

#include <cstdlib>
#include <iostream>

namespace tarnwick::cmd {

namespace {

using namespace std::chrono_literals;

constexpr auto StandbyRetry = 1s;

// A session on the database with the tables made and checked.
errs::Result<pgsql::Conn> openDatabase(const std::string& url) {
    auto conn = pgsql::Conn::open(url);
    if (!conn.ok()) return conn.error();
    if (auto err = pgstore::ensureSchema(*conn); !err.ok()) return err;
    return conn;
}

errs::Result<std::unique_ptr<coord::Store>> storeOver(pgsql::Conn conn) {
    // The session moves into the store, and a network lock taken on it goes along: it is held for
    // as long as the store lives.
    return coord::Store::Open(std::make_unique<pgstore::DatabaseState>(std::move(conn)));
}

// Names the server's session after this machine, so that a command refused
// while the server is active can say where it runs. A name the operator gave
// in the URL is kept.
errs::Error nameSession(pgsql::Conn& conn) {
    // With an error code given, the lookup reports failure instead of throwing. A machine without
    // a name is no reason to stop the server, so the session then keeps the name it has.
    boost::system::error_code failed;
    const std::string host = boost::asio::ip::host_name(failed);
    if (failed || host.empty()) return {};
    // The WHERE clause makes this a no-op unless the session still has the default name: on host
    // alpha it becomes "tarnwick-server on alpha", while a name such as blue from the URL matches
    // no row and stays. The false makes the setting last for the session, not just the
    // transaction.
    return conn.exec(
        "SELECT set_config('application_name', $1, false) WHERE current_setting('application_name') = "
        "'tarnwick-server'",
        {"tarnwick-server on " + host});
}

// Takes the network's lock, standing by while another server holds it.
// False when an interrupt ended the wait.
errs::Result<bool> becomeActive(pgsql::Conn& conn, ServeEvents& events, metrics::Health& health) {
    // Set at the first failed try, so the message and the phase change come once per wait, and a
    // server that gets the lock at once prints neither message.
    bool announced = false;
    for (;;) {
        auto taken = pgstore::tryTakeNetworkLock(conn);
        if (!taken.ok()) return taken.error();
        if (*taken) break;
        if (!announced) {
            health.setPhase(metrics::Phase::StandingBy);
            std::cout << "standing by: another server is active on this database\n" << std::flush;
            announced = true;
        }
        // Doubles as the pause between tries, and ends early on an interrupt so that a standby
        // stops without waiting out the second.
        if (events.waitForInterrupt(StandbyRetry)) return false;
    }
    if (announced) {
        health.setPhase(metrics::Phase::Starting);
        std::cout << "taking over: this server is now the active one\n" << std::flush;
    }
    return true;
}

// The state read from a database in the form a state file is written from.
coord::StateView viewOf(coord::DiskState state) {
    return coord::StateView{std::move(state.CIDR), std::move(state.AuthKey),
                            coord::NodeList::fromDisk(std::move(state.Nodes))};
}

errs::Error importState(const Args& args) {
    flags::FlagSet set = stateFlags("state import");
    if (auto err = parseFlagsOnly(set, args, "state import --data DIR --database URL"); !err.ok()) return err;
    if (set.value("database").empty()) return errs::Error::make("state import needs --database");

    if (auto err = checkDataDir(set.value("data")); !err.ok()) return err;
    // The file must be there: an import of nothing would look like success.
    const std::string path = fsys::joinPath(set.value("data"), "state.json");
    if (auto present = fsys::readFile(path); !present.ok()) return present.error();
    auto file = coord::StateFile::create(set.value("data"));
    if (!file.ok()) return file.error();
    // Loaded before the database is touched, so a bad file leaves it as it was.
    auto state = (*file)->load();
    if (!state.ok()) return state.error();

    auto conn = openDatabase(set.value("database"));
    if (!conn.ok()) return conn.error();
    // Taken before the import so that no active server goes on working from state replaced beneath
    // it.
    if (auto err = pgstore::takeNetworkLockOrRefuse(*conn); !err.ok()) return err;
    if (auto err = pgstore::importState(*conn, *state); !err.ok()) return err;
    std::cout << "imported " << path << ": " << state->Nodes.size() << " nodes\n" << std::flush;
    return {};
}

errs::Error exportState(const Args& args) {
    flags::FlagSet set = stateFlags("state export");
    if (auto err = parseFlagsOnly(set, args, "state export --database URL --data DIR"); !err.ok()) return err;
    if (set.value("database").empty()) return errs::Error::make("state export needs --database");

    auto conn = openDatabase(set.value("database"));
    if (!conn.ok()) return conn.error();
    auto state = pgstore::readState(*conn);
    if (!state.ok()) return state.error();

    if (auto err = checkDataDir(set.value("data")); !err.ok()) return err;
    const std::string path = fsys::joinPath(set.value("data"), "state.json");
    auto existing = fsys::readFile(path);
    // Anything but a not-found error refuses, so a state file that is there but unreadable is
    // kept.
    if (existing.ok() || !fsys::isNotExist(existing.error())) {
        return errs::Error::make(path + " already exists; export writes only a new state file");
    }
    auto file = coord::StateFile::create(set.value("data"));
    if (!file.ok()) return file.error();
    const std::size_t count = state->Nodes.size();
    if (auto err = (*file)->save({}, viewOf(std::move(*state))); !err.ok()) return err;
    std::cout << "exported " << path << ": " << count << " nodes\n" << std::flush;
    return {};
}

}  // namespace

const std::string_view StorageCommandsUsage =
    "  tarnwick-server state import --data DIR --database URL\n"
    "  tarnwick-server state export --database URL --data DIR\n";
const std::string_view StorageFlagUsage =
    "  --database URL    PostgreSQL database for the state instead of --data\n"
    "                    (default: TARNWICK_DATABASE); the range, nodes and key\n"
    "                    commands take it too\n";

void defineDatabaseFlag(flags::FlagSet& set) {
    // An unset variable gives an empty default, which namesDatabase and the open functions read
    // as: use the data directory.
    const char* env = std::getenv("TARNWICK_DATABASE");
    // The text may hold a password, so the listing never shows it.
    set.define("database", env ? env : "", "PostgreSQL connection URL; the state lives there instead of --data",
               /*showDefault=*/false);
}

bool namesDatabase(const flags::FlagSet& set) { return !set.value("database").empty(); }

errs::Result<OpenedStore> openCommandStore(const flags::FlagSet& set, bool writes) {
    const std::string& url = set.value("database");
    if (url.empty()) return openDataDir(set.value("data"), writes);
    auto conn = openDatabase(url);
    if (!conn.ok()) return conn.error();
    if (writes) {
        // Taken before the store opens, so that no server can change the state between this
        // command's read and its save.
        if (auto err = pgstore::takeNetworkLockOrRefuse(*conn); !err.ok()) return err;
    }
    auto store = storeOver(std::move(*conn));
    if (!store.ok()) return store.error();
    OpenedStore opened;
    opened.store = std::move(*store);
    return opened;
}

errs::Result<std::string> activeServerIdentity(const flags::FlagSet& set) {
    auto conn = openDatabase(set.value("database"));
    if (!conn.ok()) return conn.error();
    return pgstore::lockHolderIdentity(*conn);
}

errs::Result<OpenedStore> openServeStore(const flags::FlagSet& set, ServeEvents& events, metrics::Health& health) {
    const std::string& url = set.value("database");
    // No notifier is made on this path; ServerAssembly::start() sees that and makes its own.
    if (url.empty()) return openDataDir(set.value("data"), /*writes=*/true);
    OpenedStore opened;
    // Made before the wait, or an interrupt could not end becomeActive().
    opened.interrupts = std::make_unique<interrupt::Notifier>([&events] { events.interrupt(); });
    auto conn = openDatabase(url);
    if (!conn.ok()) return conn.error();
    // Named before the lock is tried, so a refused command finds the name as soon as this server
    // is active.
    if (auto err = nameSession(*conn); !err.ok()) return err;
    auto active = becomeActive(*conn, events, health);
    if (!active.ok()) return active.error();
    if (!*active) {
        // A success without a store: the caller must check interrupted before it uses store.
        opened.interrupted = true;
        return opened;
    }
    // Read while conn still holds the session; it is moved into DatabaseState below.
    auto identity = pgstore::sessionIdentity(*conn);
    if (!identity.ok()) return identity.error();
    opened.databaseIdentity = std::move(*identity);
    // Only the active server gets here, so a standby leaves the directory alone. The check passes
    // a missing directory, which is then made.
    if (auto err = checkDataDir(set.value("data")); !err.ok()) return err;
    if (auto err = fsys::makeDirs(set.value("data")); !err.ok()) return err;
    auto database = std::make_unique<pgstore::DatabaseState>(std::move(*conn));
    // Moving the unique_ptr does not move the object, so this reference stays good for as long as
    // the store keeps it.
    pgstore::DatabaseState& watched = *database;
    auto store = coord::Store::Open(std::move(database));
    if (!store.ok()) return store.error();
    opened.store = std::move(*store);
    // Ends the server when the session is lost: the result wakes waitForEvent(), and stop() treats
    // it as a failed worker's, with the deadline set to now. The callback holds events by
    // reference, so events must outlive the store.
    watched.watch([&events](errs::Error lost) { events.putResult(lost.wrap("database session lost: %w")); });
    return opened;
}

errs::Error stateCmd(const Args& args) {
    return runSubCommand(args, {{"import", importState}, {"export", exportState}}, "expected import or export");
}

}  // namespace tarnwick::cmd
