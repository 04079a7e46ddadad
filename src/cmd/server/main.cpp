// tarnwick-server: the coordination server of a private overlay network.
#include "cmd/server/closed_output.h"
#include "cmd/server/commands.h"
#include "logline/log.h"
#include "version/version.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    tarnwick::cmd::ignoreClosedOutput();
    // The program name is skipped. With an argc of 0 there is none to skip, and stepping past it
    // would put the start of the range behind its end.
    tarnwick::cmd::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) {
        tarnwick::cmd::usage();
        return 2;
    }
    if (args[0] == "version" || args[0] == "--version") {
        // The precision takes the length from size(), so printing does not rely on a zero byte
        // after the text. printf wants that length as an int, hence the cast.
        std::printf("tarnwick-server %.*s\n", static_cast<int>(tarnwick::version::number().size()),
                    tarnwick::version::number().data());
        return 0;
    }
    // The empty case has returned above, so begin() + 1 is valid; with a lone command name rest is
    // empty.
    tarnwick::cmd::Args rest(args.begin() + 1, args.end());
    tarnwick::errs::Error err;
    if (args[0] == "range") {
        err = tarnwick::cmd::rangeCmd(rest);
    } else if (args[0] == "serve") {
        err = tarnwick::cmd::serveCmd(rest);
    } else if (args[0] == "nodes") {
        err = tarnwick::cmd::nodesCmd(rest);
    } else if (args[0] == "key") {
        err = tarnwick::cmd::keyCmd(rest);
    } else if (args[0] == "admin") {
        err = tarnwick::cmd::adminCmd(rest);
    } else if (args[0] == "events") {
        err = tarnwick::cmd::eventsCmd(rest);
    } else if (args[0] == "state") {
        err = tarnwick::cmd::stateCmd(rest);
    } else {
        err = tarnwick::errs::Error::of(tarnwick::cmd::ErrUnknownCommand);
    }
    // This covers the unknown name from the last branch and the same error returned by a command.
    // Misuse of this kind exits with 2, other failures with 1.
    if (err.is(tarnwick::cmd::ErrUnknownCommand)) {
        tarnwick::cmd::usage();
        return 2;
    }
    if (!err.ok()) {
        tarnwick::logline::line(err.message());
        return 1;
    }
    return 0;
}
