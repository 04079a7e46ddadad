// tarnwick-server: the coordination server of a private overlay network.
#include "cmd/server/closed_output.h"
#include "cmd/server/commands.h"
#include "logline/log.h"

#include <cstdlib>

int main(int argc, char** argv) {
    cmd::ignoreClosedOutput();
    cmd::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) {
        cmd::usage();
        return 2;
    }
    cmd::Args rest(args.begin() + 1, args.end());
    errs::Error err;
    if (args[0] == "range") {
        err = cmd::rangeCmd(rest);
    } else if (args[0] == "serve") {
        err = cmd::serveCmd(rest);
    } else if (args[0] == "nodes") {
        err = cmd::nodesCmd(rest);
    } else if (args[0] == "key") {
        err = cmd::keyCmd(rest);
    } else if (args[0] == "state") {
        err = cmd::stateCmd(rest);
    } else {
        err = errs::Error::of(cmd::ErrUnknownCommand);
    }
    if (err.is(cmd::ErrUnknownCommand)) {
        cmd::usage();
        return 2;
    }
    if (!err.ok()) {
        logline::line(err.message());
        return 1;
    }
    return 0;
}
