// The admin token commands: the credentials of the admin API, made, listed
// and revoked on the server's own machine.
#include "cmd/server/action_route.h"
#include "cmd/server/commands.h"
#include "cmd/server/sub_command.h"
#include "cmd/server/text_table.h"
#include "codec/display.h"
#include "control/request.h"
#include "flags/flagset.h"
#include "jsontext/writer.h"
#include "logline/log.h"

#include <iostream>

namespace tarnwick::cmd {

namespace {

// The secret goes alone to standard output, so a script can capture it without parsing; the
// token's ID and the notice go through logline instead.
errs::Error tokenCreate(const Args& args) {
    flags::FlagSet set = stateFlags("admin token create");
    set.define("note", "", "a note shown by admin token list", false);
    if (auto err = parseFlagsOnly(set, args, "admin token create [--data DIR] [--note TEXT]"); !err.ok()) return err;
    control::Request r{control::Op::CreateAdminToken, {}};
    r.token.note = set.value("note");
    auto answer = carryOut(set, r);
    if (!answer.ok()) return answer.error();
    // An answer without an error may still lack the token. This check must come before
    // adminTokens[0] is read below, which would be undefined behaviour on an empty vector.
    if (answer->adminTokens.size() != 1 || answer->secret.empty()) {
        return errs::Error::make("the server's answer holds no new admin token");
    }
    // Flushed before the log line, whose text speaks of the secret "above".
    std::cout << answer->secret << "\n" << std::flush;
    logline::line("admin token " + answer->adminTokens[0].id + " created; its secret above is shown this once");
    return {};
}

errs::Error tokenList(const Args& args) {
    flags::FlagSet set = stateFlags("admin token list");
    set.defineSwitch("json", "write the tokens as one JSON array");
    if (auto err = parseFlagsOnly(set, args, "admin token list [--data DIR] [--json]"); !err.ok()) return err;
    auto answer = carryOut(set, {control::Op::ListAdminTokens, ""});
    if (!answer.ok()) return answer.error();
    if (set.isOn("json")) {
        jsontext::Writer w(jsontext::Layout::Compact);
        w.beginArray();
        for (const auto& t : answer->adminTokens) jsontext::writeRecord(w, t);
        w.endArray();
        w.endLine();
        std::cout << w.take() << std::flush;
        return {};
    }
    std::vector<TableRow> rows{{"ID", "NOTE", "CREATED", "STATE"}};
    for (const auto& t : answer->adminTokens) {
        // An empty note becomes "-" so that its column is not blank. A note is free text given at
        // creation, so it passes through displayText before it reaches the terminal; the JSON
        // branch hands the whole record to the writer instead.
        rows.push_back({t.id, t.note.empty() ? "-" : codec::displayText(t.note), t.created,
                        t.revoked ? "revoked" : "valid"});
    }
    std::cout << textTable(rows) << std::flush;
    return {};
}

errs::Error tokenRevoke(const Args& args) {
    flags::FlagSet set = stateFlags("admin token revoke");
    // Parsed with set.parse rather than parseFlagsOnly because this command takes one positional
    // argument, the token ID, counted just below.
    if (auto err = set.parse(args); !err.ok()) return err;
    if (set.positional().size() != 1) {
        return errs::Error::make("usage: tarnwick-server admin token revoke [--data DIR] <token-id>");
    }
    const std::string& id = set.positional()[0];
    // The ID travels in keyID, the field that act reads for RevokeAdminToken as well as for
    // RevokeKey.
    control::Request r{control::Op::RevokeAdminToken, {}, id, {}};
    // No stored token has an ID of another form, so nothing needs asking.
    if (!control::parseRequest(control::formatRequest(r)).ok()) return errs::Error::make("no admin token ID " + id);
    auto answer = carryOut(set, r);
    if (!answer.ok()) return answer.error();
    std::cout << "revoked " << id << "\n" << std::flush;
    return {};
}

// The second of two dispatch steps: for `admin token list`, adminCmd matches "token" and this
// table matches "list".
errs::Error adminToken(const Args& args) {
    return runSubCommand(args, {{"create", tokenCreate}, {"list", tokenList}, {"revoke", tokenRevoke}},
                         "expected create, list or revoke");
}

}  // namespace

errs::Error adminCmd(const Args& args) { return runSubCommand(args, {{"token", adminToken}}, "expected token"); }

}  // namespace tarnwick::cmd
