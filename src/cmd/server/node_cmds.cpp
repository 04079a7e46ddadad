/*
 * Carries out the node commands: each one checks its command line, sends one request through
 * carryOut and prints what the answer holds. Input that cannot be right is refused before the
 * request is made, so it changes nothing. A failed request goes back to main as an error, and
 * nothing is printed to standard output in that case.
 */
#include "cmd/server/commands.h"

#include "cmd/server/action_route.h"
#include "cmd/server/duration_text.h"
#include "cmd/server/node_table.h"
#include "cmd/server/sub_command.h"
#include "codec/display.h"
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
    // The ID is sent as typed, not in the folded form that was used for the check.
    auto answer = carryOut(set, {control::Op::RemoveNode, id});
    if (!answer.ok()) return answer.error();
    std::cout << "removed " << id << "\n" << std::flush;
    return {};
}

// Used both for the flag parser and for the message when --unseen is missing, so the two always
// agree.
constexpr std::string_view PruneUsage = "nodes prune [--data DIR] --unseen DURATION [--dry-run]";

// Prints each node it removed, or with --dry-run would remove, one line each.
errs::Error nodesPrune(const Args& args) {
    flags::FlagSet set = stateFlags("nodes prune");
    // The default is empty and stands for "not given", which nodesPrune refuses: there is no
    // built-in age after which nodes are removed.
    set.define("unseen", "", "remove every node not seen for this long, such as 30m, 12h or 7d", false);
    set.defineSwitch("dry-run", "only print the nodes it would remove");
    if (auto err = parseFlagsOnly(set, args, PruneUsage); !err.ok()) return err;
    const std::string& text = set.value("unseen");
    if (text.empty()) return errs::Error::make("usage: tarnwick-server " + std::string(PruneUsage));
    const auto unseen = parseDuration(text, LargestUnit::Days);
    // The request carries whole seconds, so anything under one second would become 0 and is
    // refused before the conversion. A length of 90500 ms passes and is sent as 90.
    if (!unseen || *unseen < std::chrono::seconds{1}) {
        return errs::Error::make("--unseen takes a duration such as 30m, 12h or 7d, not \"" + text + "\"");
    }
    const bool dryRun = set.isOn("dry-run");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*unseen).count();
    // The dry-run choice travels in the request itself. On this side it changes nothing but the
    // wording of the lines, so dropping it from the request would remove nodes while printing
    // "would remove".
    auto answer = carryOut(set, control::Request::ofPrune(seconds, dryRun));
    if (!answer.ok()) return answer.error();
    // With no nodes in the answer the command prints nothing and still succeeds. The hostname goes
    // through displayText, as it does in the table of nodes list.
    for (const control::NodeEntry& n : answer->nodes) {
        std::cout << (dryRun ? "would remove " : "removed ") << n.id << " " << n.address << " "
                  << codec::displayText(n.hostname) << " last seen " << (n.lastSeen.empty() ? "-" : n.lastSeen)
                  << "\n";
    }
    std::cout << std::flush;
    return {};
}

}  // namespace

// Each name is tied to its function here; args starts with the sub-command, as main has removed
// "nodes".
errs::Error nodesCmd(const Args& args) {
    return runSubCommand(args, {{"list", nodesList}, {"remove", nodesRemove}, {"prune", nodesPrune}},
                         "expected list, remove or prune");
}

}  // namespace tarnwick::cmd
