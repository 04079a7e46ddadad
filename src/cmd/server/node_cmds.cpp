#include "cmd/server/commands.h"

#include "cmd/server/node_table.h"
#include "cmd/server/action_route.h"
#include "cmd/server/sub_command.h"
#include "flags/flagset.h"
#include "frame/frame.h"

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

}  // namespace

errs::Error nodesCmd(const Args& args) {
    return runSubCommand(args, {{"list", nodesList}, {"remove", nodesRemove}}, "expected list or remove");
}

}  // namespace tarnwick::cmd
