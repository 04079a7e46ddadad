// The usage text's lines about the database: the state commands and the flag.
#include "cmd/server/store_choice.h"

namespace tarnwick::cmd {

const std::string_view StorageCommandsUsage =
    "  tarnwick-server state import --data DIR --database URL\n"
    "  tarnwick-server state export --database URL --data DIR\n";
const std::string_view StorageFlagUsage =
    "  --database URL    PostgreSQL database for the state instead of --data\n"
    "                    (default: TARNWICK_DATABASE); the range, nodes and key\n"
    "                    commands take it too\n";

}  // namespace tarnwick::cmd
