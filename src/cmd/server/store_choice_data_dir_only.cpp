// The state in the data directory only: the Windows program has no database
// client.
#include "cmd/server/store_choice.h"

#include "cmd/server/commands.h"

namespace tarnwick::cmd {

const std::string_view StorageCommandsUsage = "";
// usage() writes this after the list of serve flags, and the leading line feed makes the blank
// line that sets it apart.
const std::string_view StorageFlagUsage = "\nThis program keeps the state in the data directory only.\n";

// stateFlags() calls this on the set it builds, which then holds no flag beyond --data.
void defineDatabaseFlag(flags::FlagSet&) {}

bool namesDatabase(const flags::FlagSet&) { return false; }

errs::Result<OpenedStore> openCommandStore(const flags::FlagSet& set, bool writes) {
    return openDataDir(set.value("data"), writes);
}

errs::Result<std::string> activeServerIdentity(const flags::FlagSet&) { return std::string(); }

errs::Result<OpenedStore> openServeStore(const flags::FlagSet& set, ServeEvents&, metrics::Health&, events::Sink&) {
    // Opens for writing in every case, where openCommandStore() leaves that to its caller.
    return openDataDir(set.value("data"), /*writes=*/true);
}

errs::Error stateCmd(const Args&) { return errs::Error::of(ErrUnknownCommand); }

}  // namespace tarnwick::cmd
