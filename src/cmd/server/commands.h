// The program's commands. Each takes the arguments after its command word and
// gives an error, empty on success.
#pragma once

#include "errs/error.h"

#include <string>
#include <vector>

namespace tarnwick::cmd {

using Args = std::vector<std::string>;

// A command word that this build does not have: the usage text and exit
// status 2 follow, as for any unknown word.
inline constexpr errs::Kind ErrUnknownCommand{"unknown command"};

// Writes the program's usage text to standard error.
void usage();

errs::Error rangeCmd(const Args& args);
errs::Error serveCmd(const Args& args);
errs::Error nodesCmd(const Args& args);
errs::Error keyCmd(const Args& args);
// Admin tokens: `admin token create`, `list` and `revoke`.
errs::Error adminCmd(const Args& args);
// Shows the running server's events, and follows new ones.
errs::Error eventsCmd(const Args& args);
// "state import" and "state export": the state moved between a data
// directory and a database. Builds without the database store have no such
// command and give ErrUnknownCommand.
errs::Error stateCmd(const Args& args);

}  // namespace tarnwick::cmd
