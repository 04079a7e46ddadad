// The state in a PostgreSQL database when --database (or TARNWICK_DATABASE)
// names one, else in the data directory; serve stands by on the database
// while another server is active there, and takes over when it is gone.
#include "cmd/server/store_choice.h"

#include "cmd/server/database_session.h"
#include "events/records.h"
#include "fsys/files.h"
#include "pgstore/database_state.h"
#include "pgstore/network_lock.h"

#include <boost/asio/ip/host_name.hpp>

#include <iostream>

namespace tarnwick::cmd {

namespace {

using namespace std::chrono_literals;

constexpr auto StandbyRetry = 1s;

errs::Result<std::unique_ptr<coord::Store>> storeOver(pgsql::Conn conn) {
    return coord::Store::Open(std::make_unique<pgstore::DatabaseState>(std::move(conn)));
}

// Names the server's session after this machine, so that a command refused
// while the server is active can say where it runs. A name the operator gave
// in the URL is kept.
errs::Error nameSession(pgsql::Conn& conn) {
    boost::system::error_code failed;
    const std::string host = boost::asio::ip::host_name(failed);
    if (failed || host.empty()) return {};
    return conn.exec(
        "SELECT set_config('application_name', $1, false) WHERE current_setting('application_name') = "
        "'tarnwick-server'",
        {"tarnwick-server on " + host});
}

// Takes the network's lock, standing by while another server holds it.
// False when an interrupt ended the wait.
errs::Result<bool> becomeActive(pgsql::Conn& conn, ServeEvents& events, metrics::Health& health,
                                events::Sink& eventLog) {
    bool announced = false;
    for (;;) {
        auto taken = pgstore::tryTakeNetworkLock(conn);
        if (!taken.ok()) return taken.error();
        if (*taken) break;
        if (!announced) {
            health.setPhase(metrics::Phase::StandingBy);
            std::cout << "standing by: another server is active on this database\n" << std::flush;
            eventLog.emit(events::serverStandby());
            announced = true;
        }
        if (events.waitForInterrupt(StandbyRetry)) return false;
    }
    if (announced) {
        health.setPhase(metrics::Phase::Starting);
        std::cout << "taking over: this server is now the active one\n" << std::flush;
    }
    return true;
}

}  // namespace

errs::Result<OpenedStore> openCommandStore(const flags::FlagSet& set, bool writes) {
    const std::string& url = set.value("database");
    if (url.empty()) return openDataDir(set.value("data"), writes);
    auto conn = openDatabase(url);
    if (!conn.ok()) return conn.error();
    if (writes) {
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

errs::Result<OpenedStore> openServeStore(const flags::FlagSet& set, ServeEvents& events, metrics::Health& health,
                                         events::Sink& eventLog) {
    const std::string& url = set.value("database");
    if (url.empty()) return openDataDir(set.value("data"), /*writes=*/true);
    OpenedStore opened;
    opened.interrupts = std::make_unique<interrupt::Notifier>([&events] { events.interrupt(); });
    auto conn = openDatabase(url);
    if (!conn.ok()) return conn.error();
    if (auto err = nameSession(*conn); !err.ok()) return err;
    auto active = becomeActive(*conn, events, health, eventLog);
    if (!active.ok()) return active.error();
    if (!*active) {
        opened.interrupted = true;
        return opened;
    }
    auto identity = pgstore::sessionIdentity(*conn);
    if (!identity.ok()) return identity.error();
    opened.databaseIdentity = std::move(*identity);
    if (auto err = checkDataDir(set.value("data")); !err.ok()) return err;
    if (auto err = fsys::makeDirs(set.value("data")); !err.ok()) return err;
    auto database = std::make_unique<pgstore::DatabaseState>(std::move(*conn));
    pgstore::DatabaseState& watched = *database;
    auto store = coord::Store::Open(std::move(database));
    if (!store.ok()) return store.error();
    opened.store = std::move(*store);
    watched.watch([&events](errs::Error lost) { events.putResult(lost.wrap("database session lost: %w")); });
    return opened;
}

}  // namespace tarnwick::cmd
