// state import and state export: the state moved between a data directory's
// state file and a PostgreSQL database.
#include "cmd/server/commands.h"
#include "cmd/server/database_session.h"
#include "cmd/server/store_choice.h"
#include "cmd/server/sub_command.h"
#include "coord/state_file.h"
#include "fsys/files.h"
#include "pgstore/network_lock.h"
#include "pgstore/snapshot.h"

#include <iostream>

namespace tarnwick::cmd {

namespace {

// The state read from a database in the form a state file is written from.
coord::StateView viewOf(coord::DiskState state) {
    // Moves the members out, so the snapshot passed in is spent afterwards: exportState takes its
    // node count before calling this.
    return coord::StateView{std::move(state.CIDR), std::move(state.JoinKey),
                            coord::NodeList::fromDisk(std::move(state.Nodes)), state.JoinKeyDisabled,
                            std::move(state.JoinKeys)};
}

errs::Error importState(const Args& args) {
    flags::FlagSet set = stateFlags("state import");
    if (auto err = parseFlagsOnly(set, args, "state import --data DIR --database URL"); !err.ok()) return err;
    if (set.value("database").empty()) return errs::Error::make("state import needs --database");

    // A missing directory passes this check; the read of state.json below is what turns it away.
    if (auto err = checkDataDir(set.value("data")); !err.ok()) return err;
    // The file must be there: an import of nothing would look like success.
    const std::string path = fsys::joinPath(set.value("data"), "state.json");
    if (auto present = fsys::readFile(path); !present.ok()) return present.error();
    // The file is loaded in full before the database is opened, so a missing or unreadable one
    // fails without a connection or the lock being taken.
    auto file = coord::StateFile::open(set.value("data"));
    if (!file.ok()) return file.error();
    auto state = (*file)->load();
    if (!state.ok()) return state.error();

    auto conn = openDatabase(set.value("database"));
    if (!conn.ok()) return conn.error();
    // Refuses while a server holds the network's lock, as that server would not learn of the state
    // replaced under it. The lock belongs to this session, so conn has to stay open until the
    // import is done.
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
    // A read needs no network lock, so an active server does not make the export refuse.
    auto state = pgstore::readState(*conn);
    if (!state.ok()) return state.error();

    if (auto err = checkDataDir(set.value("data")); !err.ok()) return err;
    const std::string path = fsys::joinPath(set.value("data"), "state.json");
    auto existing = fsys::readFile(path);
    // Only a not-found error lets the export go on. A file that is there but cannot be read, for
    // want of permission say, stops it too, so nothing is overwritten unseen.
    if (existing.ok() || !fsys::isNotExist(existing.error())) {
        return errs::Error::make(path + " already exists; export writes only a new state file");
    }
    auto file = coord::StateFile::open(set.value("data"));
    if (!file.ok()) return file.error();
    // Counted before the move below takes the nodes away.
    const std::size_t count = state->Nodes.size();
    if (auto err = (*file)->save({}, viewOf(std::move(*state))); !err.ok()) return err;
    std::cout << "exported " << path << ": " << count << " nodes\n" << std::flush;
    return {};
}

}  // namespace

errs::Error stateCmd(const Args& args) {
    return runSubCommand(args, {{"import", importState}, {"export", exportState}}, "expected import or export");
}

}  // namespace tarnwick::cmd
