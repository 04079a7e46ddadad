// What the commands with sub-commands (range, nodes, key, state) share:
// picking the sub-command by its word, and the flags that say where the state
// is.
#pragma once

#include "cmd/server/commands.h"
#include "flags/flagset.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::cmd {

using SubCommand = std::pair<const char*, errs::Error (*)(const Args&)>;

// Runs the sub-command named by the first argument with the arguments after
// it, or writes the usage text and fails with `expected`.
errs::Error runSubCommand(const Args& args, std::initializer_list<SubCommand> subs, const char* expected);

// A flag set named `name` with --data and, where the build has it,
// --database.
flags::FlagSet stateFlags(const std::string& name);

// Parses the flags of a sub-command that takes no other argument; a word left
// over fails with "usage: tarnwick-server " and the sub-command's usage line.
errs::Error parseFlagsOnly(flags::FlagSet& set, const Args& args, std::string_view usageLine);

}  // namespace tarnwick::cmd
