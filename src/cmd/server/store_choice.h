// Where the commands keep the state: in the data directory, or, in builds
// with the database store, in the PostgreSQL database named by --database.
// The choice is made here; the commands work on the store either way.
#pragma once

#include "cmd/server/serve_events.h"
#include "coord/store.h"
#include "events/sink.h"
#include "flags/flagset.h"
#include "fsys/dir_lock.h"
#include "interrupt/notifier.h"
#include "metrics/health.h"

#include <memory>
#include <optional>
#include <string_view>

namespace tarnwick::cmd {

// Adds --database (default: TARNWICK_DATABASE) to a command's flags; adds
// nothing in builds without the database store.
void defineDatabaseFlag(flags::FlagSet& set);

// Whether the command's flags name a database; never in builds without the
// database store.
bool namesDatabase(const flags::FlagSet& set);

// An open store with what keeps it this process's own while it writes: the
// data directory's lock, or, with a database, the network's lock held by the
// store's session.
struct OpenedStore {
    std::optional<fsys::DirLock> dirLock;  // released after the store's last save
    std::unique_ptr<coord::Store> store;
    std::unique_ptr<interrupt::Notifier> interrupts;  // serve: made when a standby's wait began
    bool interrupted = false;                         // serve: an interrupt ended that wait
    // serve on a database: the server's identity there (pgstore::sessionIdentity),
    // which it gives on its control channel.
    std::string databaseIdentity;
};

// Refuses a data directory that is not the running account's alone: it or
// one of its state files belongs to another account, or its group or others
// may write there (fsys::checkPrivate). A missing directory passes.
errs::Error checkDataDir(const std::string& dir);

// The store in a data directory, refused as checkDataDir does; one that
// writes holds the directory's lock.
errs::Result<OpenedStore> openDataDir(const std::string& dir, bool writes);

// The store of a range, node or key command. A command that writes takes the lock for its
// work and refuses while a server holds it.
errs::Result<OpenedStore> openCommandStore(const flags::FlagSet& set, bool writes);

// The identity of the server active on the command's database, as that
// server gives it on its control channel; empty when none is active.
errs::Result<std::string> activeServerIdentity(const flags::FlagSet& set);

// The store of serve, locked for as long as it serves. With a database, the
// server first becomes the active one: while another server is active it
// stands by, binding nothing of its own (the
// metrics listener is bound before), and tries again every second; interrupts are
// taken from the start of that wait. Once active, it makes the data
// directory for its control channel and watches its session:
// when the session ends, the reason is put on events as a worker's result,
// which ends the server. health stands by while the server does, and
// eventLog is told that it does.
errs::Result<OpenedStore> openServeStore(const flags::FlagSet& set, ServeEvents& events, metrics::Health& health,
                                         events::Sink& eventLog);

// The usage text's lines about these: the commands, and the flag.
extern const std::string_view StorageCommandsUsage;
extern const std::string_view StorageFlagUsage;

}  // namespace tarnwick::cmd
