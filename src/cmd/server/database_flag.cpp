// The --database flag: the PostgreSQL database that holds the state instead
// of the data directory.
#include "cmd/server/store_choice.h"

#include <cstdlib>

namespace tarnwick::cmd {

void defineDatabaseFlag(flags::FlagSet& set) {
    const char* env = std::getenv("TARNWICK_DATABASE");
    // The text may hold a password, so the listing never shows it.
    set.define("database", env ? env : "", "PostgreSQL connection URL; the state lives there instead of --data",
               /*showDefault=*/false);
}

bool namesDatabase(const flags::FlagSet& set) { return !set.value("database").empty(); }

}  // namespace tarnwick::cmd
