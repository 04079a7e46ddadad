#include "cmd/server/commands.h"

#include "cmd/server/serve_settings.h"
#include "cmd/server/server_assembly.h"
#include "cmd/server/store_choice.h"
#include "flags/flagset.h"

#include <iostream>

namespace tarnwick::cmd {

errs::Error serveCmd(const Args& args) {
    flags::FlagSet set("serve", std::cerr);
    defineServeFlags(set);
    if (auto err = set.parse(args); !err.ok()) return err;
    auto settings = readServeSettings(set);
    if (!settings.ok()) return settings.error();

    ServerAssembly server(std::move(*settings));
    if (auto err = server.startMetrics(); !err.ok()) return err;

    // The store is this process's alone for as long as it serves: a second
    // server would hand out the same addresses and overwrite its saves. On a
    // database, a standby waits here until it is the active one.
    auto opened = openServeStore(set, server.events(), server.health(), server.eventLog());
    if (!opened.ok()) return opened.error();
    if (opened->interrupted) return {};

    if (auto err = server.assemble(std::move(*opened), set.value("data")); !err.ok()) return err;
    server.start();
    server.announce(std::cout);
    return server.stop(server.waitForEvent());
}

}  // namespace tarnwick::cmd
