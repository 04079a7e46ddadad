/*
 * Turns one control request into one answer: act picks a function by the request's op, and that
 * function works on the store first. When a ServingState is given, relay sessions and the event
 * log are then brought in line with what the store reports; a null one means that no server runs
 * in this process, so the store is all there is to change. Failures travel as text in the answer's
 * error field, built by failed, and not as a separate result.
 */
#include "cmd/server/control_actions.h"

#include "cmd/server/event_feed.h"
#include "coord/errors.h"
#include "events/records.h"
#include "datetext/date_text.h"
#include "frame/frame.h"

#include <algorithm>

namespace tarnwick::cmd {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// Zero gives the start of 1970, so callers for which zero means "unset", such as lastSeen and
// Expires, test for it first and use an empty text.
std::string timeText(std::int64_t secondsSince1970) {
    return datetext::rfc3339(TimePoint{std::chrono::seconds{secondsSince1970}});
}

// The control channel's entry of a node: the one place where a record
// becomes one.
control::NodeEntry entryFor(const coord::NodeRecord& n, const ServingState* serving) {
    // The values follow the member order of NodeEntry. A lastSeen of 0 gives an empty time, the
    // bare false is the relay flag that is settled below, and a node without a join key ID is
    // shown as admitted by "network".
    control::NodeEntry e{n.id.text(),
                         n.hostname,
                         n.address.text(),
                         n.publicEndpoint,
                         n.local,
                         n.lastSeen != 0 ? timeText(n.lastSeen) : "",
                         false,
                         n.origin.joinKeyID.empty() ? "network" : n.origin.joinKeyID,
                         n.origin.ephemeral};
    if (!serving) return e;
    // The relay finds sessions by the parsed ID, not its text. An ID that does not parse, or one
    // without a session, leaves relay false.
    if (auto id = frame::parseID(e.id); id.ok()) {
        if (auto session = serving->relay.session(*id)) e.relay = session->live;
    }
    return e;
}

// Tells the event log of an action, naming the admin token it came with.
void tell(const ServingState& serving, events::Event e) {
    // The field is added only when there is a token ID, so events of control channel actions carry
    // no "admin" field at all.
    if (!serving.adminTokenID.empty()) e.text("admin", serving.adminTokenID);
    serving.eventLog.emit(std::move(e));
}

control::Answer failed(const errs::Error& err) {
    control::Answer a;
    a.error = err.message();
    return a;
}

control::Answer listNodes(coord::Store& store, const ServingState* serving) {
    control::Answer a;
    const coord::NodeList nodes = store.Nodes();
    a.nodes.reserve(nodes.size());
    nodes.forEach([&](const coord::NodeRecord& n) { a.nodes.push_back(entryFor(n, serving)); });
    return a;
}

control::Answer removeNode(coord::Store& store, const std::string& nodeID, const ServingState* serving) {
    errs::Error err = store.RemoveNode(nodeID);
    // ErrNoNode is the one error taken to mean that nothing was removed, so it returns before the
    // relay or the event log is touched. Other errors wait until the session is ended.
    if (err.is(coord::ErrNoNode)) return failed(err);
    // The node is gone from memory even when the save failed, so it is
    // gone from the relay too: the running server stays of one mind.
    if (serving) forgetRemoved(*serving, nodeID, "operator");
    if (!err.ok()) return failed(err.wrap("node %s is removed, but the state was not saved: %w", nodeID));
    return {};
}

control::Answer pruneNodes(coord::Store& store, const control::Request& r, const ServingState* serving) {
    // The cut-off lies unseenFor seconds back: with 3600 at 12:00 it is 11:00. The dry run and the
    // removal share it and the AnyNode choice, so both select by the same rule.
    const coord::WallClock::time_point since =
        coord::WallClock::now() - std::chrono::seconds{r.unseenFor};
    control::Answer a;
    if (r.dryRun) {
        // The dry run changes nothing, so its entries are built with serving and show whether each
        // node's relay session is live.
        for (const coord::RecordPtr& n : store.UnseenSince(since, coord::Store::Unseen::AnyNode)) {
            a.nodes.push_back(entryFor(*n, serving));
        }
        return a;
    }
    coord::Store::Removed removed = store.RemoveUnseen(since, coord::Store::Unseen::AnyNode);
    for (const coord::RecordPtr& n : removed.nodes) {
        if (serving) forgetRemoved(*serving, n->id.text(), "prune");
        // Built with a null ServingState: the session was ended just above when a server runs, so
        // relay stays false without a lookup.
        a.nodes.push_back(entryFor(*n, nullptr));
    }
    // Looked at only after the loop, so that sessions end and events are told even when the save
    // failed. The answer then carries the count in its error text, not the list of nodes.
    if (!removed.saved.ok()) {
        return failed(removed.saved.wrap("%s nodes are removed, but the state was not saved: %w",
                                         std::to_string(removed.nodes.size())));
    }
    return a;
}

control::Answer showKey(coord::Store& store) {
    control::Answer a;
    // Asked before the key is read, so that a disabled key is answered with its flag and not with
    // the "no join key yet" error.
    if (store.JoinKeyDisabled()) {
        a.keyDisabled = true;
        return a;
    }
    a.key = store.JoinKey();
    if (a.key.empty()) a.error = "no join key yet; serve makes one at its first start";
    return a;
}

control::Answer rotateKey(coord::Store& store, const ServingState* serving) {
    auto key = store.RotateJoinKey();
    if (!key.ok()) return failed(key.error());
    if (serving) tell(*serving, events::keyRotated());
    control::Answer a;
    a.key = std::move(*key);
    // Tells the caller that the running server took its key from a flag or the environment;
    // without a server it is false.
    a.keyFromOverride = serving && serving->keyFromOverride;
    return a;
}

control::KeyEntry keyEntryFor(const coord::JoinKeyInfo& info) {
    const coord::DiskJoinKey& k = info.key;
    return {k.ID,       k.Note,     timeText(k.Created), k.Expires ? timeText(k.Expires) : "",
            k.Reusable, k.UsesLeft, k.Admitted,          k.Ephemeral,
            std::string(coord::stateName(info.state))};
}

control::Answer createKey(coord::Store& store, const control::KeyCreation& c, const ServingState* serving) {
    coord::JoinKeyOptions options{c.uses, c.reusable, std::nullopt, c.ephemeral, c.note};
    // Zero means that no lifetime was asked for: the option stays unset instead of becoming a
    // lifetime of zero seconds.
    if (c.expiresIn != 0) options.expiresIn = std::chrono::seconds{c.expiresIn};
    auto made = store.CreateJoinKey(options);
    if (!made.ok()) return failed(made.error());
    if (serving) tell(*serving, events::keyCreated(made->record.ID));
    control::Answer a;
    // The state is given as Valid without asking the store, since the key was made a moment ago.
    // The entry and the event name the key by its ID; the secret goes only into the answer's own
    // field.
    a.created.push_back(keyEntryFor({made->record, coord::JoinKeyState::Valid}));
    a.secret = std::move(made->secret);
    return a;
}

control::Answer listKeys(coord::Store& store) {
    control::Answer a;
    for (const coord::JoinKeyInfo& k : store.JoinKeys()) a.keys.push_back(keyEntryFor(k));
    return a;
}

control::Answer revokeKey(coord::Store& store, const std::string& id, const ServingState* serving) {
    // A failed revocation returns here, so the event is told only for one that the store accepted.
    if (errs::Error err = store.RevokeJoinKey(id); !err.ok()) return failed(err);
    if (serving) tell(*serving, events::keyRevoked(id));
    return {};
}

control::Answer disableKey(coord::Store& store, const ServingState* serving) {
    if (errs::Error err = store.DisableJoinKey(); !err.ok()) return failed(err);
    if (serving) tell(*serving, events::keyDisabled());
    return {};
}

// Events are the running server's memory: a command that acts on the state
// itself has none to show.
control::Answer listEvents(bool json, const ServingState* serving) {
    if (!serving) return failed(errs::Error::make("events are kept by a running server only"));
    control::Answer a;
    a.events = keptEventLines(serving->eventLog, json);
    return a;
}

// The entry has no place for a secret; createAdminToken puts that beside it in the answer, and a
// listing leaves the field empty.
control::AdminTokenEntry tokenEntryFor(const coord::DiskAdminToken& t) {
    return {t.ID, t.Note, timeText(t.Created), t.Revoked};
}

control::Answer createAdminToken(coord::Store& store, const control::TokenCreation& c) {
    auto made = store.CreateAdminToken(c.note);
    if (!made.ok()) return failed(made.error());
    control::Answer a;
    a.adminTokens.push_back(tokenEntryFor(made->record));
    a.secret = std::move(made->secret);
    return a;
}

control::Answer listAdminTokens(coord::Store& store) {
    control::Answer a;
    for (const coord::DiskAdminToken& t : store.AdminTokens()) a.adminTokens.push_back(tokenEntryFor(t));
    return a;
}

control::Answer revokeAdminToken(coord::Store& store, const std::string& id) {
    if (errs::Error err = store.RevokeAdminToken(id); !err.ok()) return failed(err);
    return {};
}

}  // namespace

// Each case returns and there is no default label, so a compiler's switch warning can point out an
// Op added without a case. A value outside the enum falls through to ErrBadRequest.
control::Answer act(coord::Store& store, const control::Request& r, const ServingState* serving) {
    switch (r.op) {
    case control::Op::ListNodes:
        return listNodes(store, serving);
    case control::Op::RemoveNode:
        return removeNode(store, r.nodeID, serving);
    case control::Op::PruneNodes:
        return pruneNodes(store, r, serving);
    case control::Op::ShowKey:
        return showKey(store);
    case control::Op::RotateKey:
        return rotateKey(store, serving);
    case control::Op::CreateKey:
        return createKey(store, r.creation, serving);
    case control::Op::ListKeys:
        return listKeys(store);
    case control::Op::RevokeKey:
        return revokeKey(store, r.keyID, serving);
    case control::Op::DisableKey:
        return disableKey(store, serving);
    case control::Op::ListEvents:
        return listEvents(r.json, serving);
    case control::Op::FollowEvents:
        // A single Answer cannot hold a stream that goes on, so following is refused here whether
        // or not serving is given.
        return failed(errs::Error::make("events are followed only through a running server's channel"));
    case control::Op::CreateAdminToken:
        return createAdminToken(store, r.token);
    case control::Op::ListAdminTokens:
        return listAdminTokens(store);
    case control::Op::RevokeAdminToken:
        return revokeAdminToken(store, r.keyID);
    case control::Op::ServerIdentity: {
        control::Answer a;
        if (serving) a.database = serving->databaseIdentity;
        return a;
    }
    }
    return failed(errs::Error::of(control::ErrBadRequest));
}

void forgetRemoved(const ServingState& serving, std::string_view nodeID, std::string_view by) {
    // An ID that does not parse has no session to end, but its removal is still told as an event.
    if (auto id = frame::parseID(nodeID); id.ok()) serving.relay.removeSession(*id);
    tell(serving, events::nodeRemoved(std::string(nodeID), std::string(by)));
}

}  // namespace tarnwick::cmd
