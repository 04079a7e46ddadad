/*
 * Picks a sub-command's handler by its word and parses the flags such handlers share.
 * runSubCommand() passes on the words after the first, which a handler can give to
 * parseFlagsOnly() with a set from stateFlags().
 */
#include "cmd/server/sub_command.h"

#include "cmd/server/flag_defaults.h"
#include "cmd/server/store_choice.h"

#include <iostream>

namespace tarnwick::cmd {

errs::Error runSubCommand(const Args& args, std::initializer_list<SubCommand> subs, const char* expected) {
    if (!args.empty()) {
        for (const auto& [word, run] : subs) {
            if (args[0] == word) return run(Args(args.begin() + 1, args.end()));
        }
    }
    // Reached without arguments as well as with an unknown word.
    usage();
    return errs::Error::make(expected);
}

flags::FlagSet stateFlags(const std::string& name) {
    flags::FlagSet set(name, std::cerr);
    set.define("data", DefaultDataDir, "state directory");
    defineDatabaseFlag(set);
    return set;
}

errs::Error parseFlagsOnly(flags::FlagSet& set, const Args& args, std::string_view usageLine) {
    if (auto err = set.parse(args); !err.ok()) return err;
    // The set holds its parsed values even when this fails.
    if (!set.positional().empty()) return errs::Error::make("usage: tarnwick-server " + std::string(usageLine));
    return {};
}

}  // namespace tarnwick::cmd
