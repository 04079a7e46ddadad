#include "cmd/server/commands.h"

#include "cmd/server/node_table.h"
#include "cmd/server/state_access.h"
#include "cmd/server/storage.h"
#include "flags/flagset.h"
#include "frame/frame.h"
#include "logline/log.h"

#include <iostream>

namespace tarnwick::cmd {

namespace {

// A flag set with the data directory and the database, as every node and key
// command has.
flags::FlagSet dataFlags(const std::string& name) {
    flags::FlagSet set(name, std::cerr);
    set.define("data", "data", "state directory");
    defineDatabaseFlag(set);
    return set;
}

errs::Error nodesList(const Args& args) {
    flags::FlagSet set = dataFlags("nodes list");
    set.defineSwitch("json", "write the nodes as one JSON array");
    if (auto err = set.parse(args); !err.ok()) return err;
    auto answer = carryOut(set, {localctl::Op::ListNodes, ""});
    if (!answer.ok()) return answer.error();
    std::cout << (set.isOn("json") ? nodeJSON(answer->nodes) : nodeTable(answer->nodes)) << std::flush;
    return {};
}

errs::Error nodesRemove(const Args& args) {
    flags::FlagSet set = dataFlags("nodes remove");
    if (auto err = set.parse(args); !err.ok()) return err;
    if (set.positional().size() != 1) {
        return errs::Error::make("usage: tarnwick-server nodes remove [--data DIR] <node-id>");
    }
    const std::string& id = set.positional()[0];
    // No stored node has an ID of another form, so nothing needs asking.
    if (!frame::parseID(id).ok()) return errs::Error::make("no node ID " + id);
    auto answer = carryOut(set, {localctl::Op::RemoveNode, id});
    if (!answer.ok()) return answer.error();
    std::cout << "removed " << id << "\n" << std::flush;
    return {};
}

errs::Error keyShow(const Args& args) {
    flags::FlagSet set = dataFlags("key show");
    if (auto err = set.parse(args); !err.ok()) return err;
    auto answer = carryOut(set, {localctl::Op::ShowKey, ""});
    if (!answer.ok()) return answer.error();
    std::cout << answer->key << "\n" << std::flush;
    return {};
}

errs::Error keyRotate(const Args& args) {
    flags::FlagSet set = dataFlags("key rotate");
    if (auto err = set.parse(args); !err.ok()) return err;
    auto answer = carryOut(set, {localctl::Op::RotateKey, ""});
    if (!answer.ok()) return answer.error();
    std::cout << answer->key << "\n" << std::flush;
    if (answer->keyFromOverride) {
        logline::line(
            "warning: the running server took its join key from --auth-key or TARNWICK_AUTH_KEY; the new key is in "
            "force now, but a restart with that flag or variable brings the old key back");
    }
    return {};
}

// Runs the sub-command named by the first argument, or writes the usage text
// and fails with `expected`.
errs::Error subCommand(const Args& args, std::initializer_list<std::pair<const char*, errs::Error (*)(const Args&)>> subs,
                       const char* expected) {
    if (!args.empty()) {
        for (const auto& [word, run] : subs) {
            if (args[0] == word) return run(Args(args.begin() + 1, args.end()));
        }
    }
    usage();
    return errs::Error::make(expected);
}

}  // namespace

errs::Error nodesCmd(const Args& args) {
    return subCommand(args, {{"list", nodesList}, {"remove", nodesRemove}}, "expected list or remove");
}

errs::Error keyCmd(const Args& args) {
    return subCommand(args, {{"show", keyShow}, {"rotate", keyRotate}}, "expected show or rotate");
}

}  // namespace tarnwick::cmd
