#include "cmd/server/commands.h"

#include "cmd/server/node_table.h"
#include "cmd/server/action_route.h"
#include "cmd/server/sub_command.h"
#include "flags/flagset.h"
#include "frame/frame.h"
#include "logline/log.h"

#include <iostream>

namespace tarnwick::cmd {

namespace {

errs::Error nodesList(const Args& args) {
    flags::FlagSet set = stateFlags("nodes list");
    set.defineSwitch("json", "write the nodes as one JSON array");
    if (auto err = parseFlagsOnly(set, args, "nodes list [--data DIR] [--json]"); !err.ok()) return err;
    auto answer = carryOut(set, {control::Op::ListNodes, ""});
    if (!answer.ok()) return answer.error();
    std::cout << (set.isOn("json") ? nodeJSON(answer->nodes) : nodeTable(answer->nodes)) << std::flush;
    return {};
}

errs::Error nodesRemove(const Args& args) {
    flags::FlagSet set = stateFlags("nodes remove");
    if (auto err = set.parse(args); !err.ok()) return err;
    if (set.positional().size() != 1) {
        return errs::Error::make("usage: tarnwick-server nodes remove [--data DIR] <node-id>");
    }
    const std::string& id = set.positional()[0];
    // No stored node has an ID of another form, so nothing needs asking. An
    // ID in upper case is asked for: only an edited state file holds one.
    if (!frame::parseID(frame::foldIDCase(id)).ok()) return errs::Error::make("no node ID " + id);
    auto answer = carryOut(set, {control::Op::RemoveNode, id});
    if (!answer.ok()) return answer.error();
    std::cout << "removed " << id << "\n" << std::flush;
    return {};
}

// Carries out a key command that takes no argument and prints the key in
// force after it.
errs::Result<control::Answer> printKeyAfter(const Args& args, const std::string& name, control::Op op) {
    flags::FlagSet set = stateFlags(name);
    if (auto err = parseFlagsOnly(set, args, name + " [--data DIR]"); !err.ok()) return err;
    auto answer = carryOut(set, {op, ""});
    if (!answer.ok()) return answer.error();
    std::cout << answer->key << "\n" << std::flush;
    return answer;
}

errs::Error keyShow(const Args& args) { return printKeyAfter(args, "key show", control::Op::ShowKey).error(); }

errs::Error keyRotate(const Args& args) {
    auto answer = printKeyAfter(args, "key rotate", control::Op::RotateKey);
    if (!answer.ok()) return answer.error();
    if (answer->keyFromOverride) {
        logline::line(
            "warning: the running server took its join key from --auth-key, --auth-key-file or TARNWICK_AUTH_KEY; "
            "the new key is in force now, but a restart with that flag, file or variable brings the old key back");
    }
    return {};
}

}  // namespace

errs::Error nodesCmd(const Args& args) {
    return runSubCommand(args, {{"list", nodesList}, {"remove", nodesRemove}}, "expected list or remove");
}

errs::Error keyCmd(const Args& args) {
    return runSubCommand(args, {{"show", keyShow}, {"rotate", keyRotate}}, "expected show or rotate");
}

}  // namespace tarnwick::cmd
