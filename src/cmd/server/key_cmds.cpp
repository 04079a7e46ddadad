// The key commands: the network's join key (show, rotate, disable) and join
// keys of their own (create, list, revoke).
#include "cmd/server/action_route.h"
#include "cmd/server/commands.h"
#include "cmd/server/duration_text.h"
#include "cmd/server/sub_command.h"
#include "cmd/server/text_table.h"
#include "codec/display.h"
#include "control/request.h"
#include "flags/flagset.h"
#include "jsontext/writer.h"
#include "logline/log.h"

#include <charconv>
#include <iostream>

namespace tarnwick::cmd {

namespace {

// keyCreate passes this to parseFlagsOnly as its usage text, so a flag added there has to be added
// here by hand.
constexpr std::string_view CreateUsage =
    "key create [--data DIR] [--uses N | --reusable] [--expires DURATION] [--ephemeral] [--note TEXT] [--json]";

// Carries out a key command that takes no argument and prints the key in
// force after it.
errs::Result<control::Answer> printKeyAfter(const Args& args, const std::string& name, control::Op op) {
    // The name serves twice, for the flag set and at the head of the usage text, so it must be
    // written as the operator types it, such as "key show".
    flags::FlagSet set = stateFlags(name);
    if (auto err = parseFlagsOnly(set, args, name + " [--data DIR]"); !err.ok()) return err;
    auto answer = carryOut(set, {op, ""});
    if (!answer.ok()) return answer.error();
    // A disabled key counts as a failure although the request itself went through. Nothing is
    // written to standard output then, and the command ends with status 1, so a script does not
    // take an empty line for a key.
    if (answer->keyDisabled) {
        return errs::Error::make("the join key is disabled and admits nobody; key rotate makes a new one");
    }
    std::cout << answer->key << "\n" << std::flush;
    return answer;
}

// The answer is dropped here because printKeyAfter has already printed the key; just the error
// goes back.
errs::Error keyShow(const Args& args) { return printKeyAfter(args, "key show", control::Op::ShowKey).error(); }

// The new key is printed by printKeyAfter before the warning below is written, so the operator has
// it in either case. The warning does not make the command fail.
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

// This cannot go through printKeyAfter, which turns a disabled key into an error: here that state
// is the wanted outcome. Of the answer nothing but its success is used.
errs::Error keyDisable(const Args& args) {
    flags::FlagSet set = stateFlags("key disable");
    if (auto err = parseFlagsOnly(set, args, "key disable [--data DIR]"); !err.ok()) return err;
    auto answer = carryOut(set, {control::Op::DisableKey, ""});
    if (!answer.ok()) return answer.error();
    std::cout << "the join key is disabled; only join keys of their own admit nodes until key rotate\n"
              << std::flush;
    return {};
}

// The flag is named without its dashes, which are added here. A --uses of 0 gives: invalid value
// "0" for --uses: a whole number of at least 1.
errs::Error badValue(std::string_view flag, std::string_view value, std::string_view takes) {
    return errs::Error::make("invalid value \"" + std::string(value) + "\" for --" + std::string(flag) + ": " +
                             std::string(takes));
}

// The creation the flags ask for.
errs::Result<control::KeyCreation> creationOf(const flags::FlagSet& set) {
    control::KeyCreation c;
    c.reusable = set.isOn("reusable");
    // The flag --uses has the default 1, so its value cannot tell whether the operator gave it;
    // given can.
    if (c.reusable && set.given("uses")) return errs::Error::make("--uses and --reusable exclude each other");
    // Without the flag this is the default "1", so the check below also passes for a reusable key,
    // whose uses then stay at 1.
    const std::string& uses = set.value("uses");
    auto [end, status] = std::from_chars(uses.data(), uses.data() + uses.size(), c.uses);
    // The whole text must be one number. "12x" stops at the x, so end falls short of the text's
    // end; a number too large for the field sets status; "0" parses but is below 1.
    if (uses.empty() || status != std::errc{} || end != uses.data() + uses.size() || c.uses < 1) {
        return badValue("uses", uses, "a whole number of at least 1");
    }
    if (set.given("expires")) {
        auto after = parseDuration(set.value("expires"), LargestUnit::Days);
        // Text that does not parse becomes 0 and so shares the refusal of durations that are too
        // short. Parts of a second are cut off: 1500 ms counts as 1 and passes, 999 ms counts as 0
        // and is refused, and 2m gives 120.
        const auto seconds = after ? std::chrono::duration_cast<std::chrono::seconds>(*after).count() : 0;
        if (seconds < 1) return badValue("expires", set.value("expires"), "a duration of at least 1s, such as 30s, 2m, 12h or 7d");
        c.expiresIn = seconds;
    }
    // If --expires was not given, expiresIn keeps the value that KeyCreation starts with.
    c.ephemeral = set.isOn("ephemeral");
    c.note = set.value("note");
    return c;
}

// The flags are checked in full by creationOf before carryOut is called, so a wrong value creates
// no key.
errs::Error keyCreate(const Args& args) {
    flags::FlagSet set = stateFlags("key create");
    set.define("uses", "1", "how many new nodes the key admits");
    set.defineSwitch("reusable", "the key admits any number of nodes");
    // The last argument keeps the default out of the help text, where an empty value would say
    // nothing; the description names the default in words.
    set.define("expires", "", "the key admits nobody once this long has passed (default: never)", false);
    set.defineSwitch("ephemeral", "nodes the key admits are removed once unseen for serve's --ephemeral-after");
    set.define("note", "", "a note shown by key list", false);
    set.defineSwitch("json", "write the new key and its secret as one JSON object");
    if (auto err = parseFlagsOnly(set, args, CreateUsage); !err.ok()) return err;
    auto creation = creationOf(set);
    if (!creation.ok()) return creation.error();
    // The creation is moved into the request and must not be read from creation after this line.
    control::Request r{control::Op::CreateKey, {}, {}, std::move(*creation)};
    auto answer = carryOut(set, r);
    if (!answer.ok()) return answer.error();
    // The code below reads created[0] in both output forms, so an answer with no entry must stop
    // here. An empty secret is refused too, since the operator would otherwise get a key that
    // cannot be handed to a node.
    if (answer->created.size() != 1 || answer->secret.empty()) {
        return errs::Error::make("the server's answer holds no new key");
    }
    // This form returns before the log line, as the object already carries both the key's entry
    // and its secret.
    if (set.isOn("json")) {
        std::cout << jsontext::toText(control::CreatedKey{answer->created[0], answer->secret}, jsontext::Layout::Compact)
                  << std::flush;
        return {};
    }
    // The secret stands alone on its line, so a script can read it from standard output without
    // cutting it out of a sentence.
    std::cout << answer->secret << "\n" << std::flush;
    logline::line("join key " + answer->created[0].id + " created; its secret above is shown this once");
    return {};
}

// The cells must keep the order of the header row in keyList. A reusable key shows "unlimited"
// whatever its usesLeft holds, and empty texts become "-" or "never" so that no column looks
// blank. The note is free text, hence displayText before it reaches a terminal.
TableRow rowOf(const control::KeyEntry& k) {
    return {k.id,
            k.note.empty() ? "-" : codec::displayText(k.note),
            k.created,
            k.expires.empty() ? "never" : k.expires,
            k.reusable ? "unlimited" : std::to_string(k.usesLeft),
            std::to_string(k.admitted),
            k.ephemeral ? "yes" : "no",
            k.state};
}

errs::Error keyList(const Args& args) {
    flags::FlagSet set = stateFlags("key list");
    set.defineSwitch("json", "write the keys as one JSON array");
    if (auto err = parseFlagsOnly(set, args, "key list [--data DIR] [--json]"); !err.ok()) return err;
    auto answer = carryOut(set, {control::Op::ListKeys, ""});
    if (!answer.ok()) return answer.error();
    if (set.isOn("json")) {
        // The entries go out as stored, without the wording and display changes of rowOf. With no
        // keys the output is still an array, an empty one.
        jsontext::Writer w(jsontext::Layout::Compact);
        w.beginArray();
        for (const auto& k : answer->keys) jsontext::writeRecord(w, k);
        w.endArray();
        w.endLine();
        std::cout << w.take() << std::flush;
        return {};
    }
    // The header is the first row, so a list without keys prints just the headings. Its eight
    // titles match the eight cells of rowOf.
    std::vector<TableRow> rows{{"ID", "NOTE", "CREATED", "EXPIRES", "USES LEFT", "ADMITTED", "EPHEMERAL", "STATE"}};
    for (const auto& k : answer->keys) rows.push_back(rowOf(k));
    std::cout << textTable(rows) << std::flush;
    return {};
}

errs::Error keyRevoke(const Args& args) {
    flags::FlagSet set = stateFlags("key revoke");
    if (auto err = set.parse(args); !err.ok()) return err;
    if (set.positional().size() != 1) return errs::Error::make("usage: tarnwick-server key revoke [--data DIR] <key-id>");
    const std::string& id = set.positional()[0];
    // The request is built before the ID is checked because the check writes it out and parses it
    // back. That way the ID is judged by the request format's own rule, and no second copy of the
    // rule is kept here.
    control::Request r{control::Op::RevokeKey, {}, id, {}};
    // No stored key has an ID of another form, so nothing needs asking.
    if (!control::parseRequest(control::formatRequest(r)).ok()) return errs::Error::make("no join key ID " + id);
    auto answer = carryOut(set, r);
    if (!answer.ok()) return answer.error();
    std::cout << "revoked " << id << "\n" << std::flush;
    return {};
}

}  // namespace

// main has already taken "key" off, so args starts with the name of the sub-command. A new one
// needs a row in this table and its name in the text at the end.
errs::Error keyCmd(const Args& args) {
    return runSubCommand(args,
                         {{"show", keyShow},
                          {"rotate", keyRotate},
                          {"disable", keyDisable},
                          {"create", keyCreate},
                          {"list", keyList},
                          {"revoke", keyRevoke}},
                         "expected show, rotate, disable, create, list or revoke");
}

}  // namespace tarnwick::cmd
