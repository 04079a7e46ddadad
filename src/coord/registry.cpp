/*
 * Keeps the registered nodes in the store's state and answers the requests made about them.
 * Register turns a public key and host name into a node with an address, an ID and a token;
 * SetEndpoints and Netmap then check that ID and token before they act. All three hold mu while
 * they use the state, and the two that change it report success only after saveLocked. Callers get
 * Node values built by fromDisk, not references into the state.
 */
#include "coord/registry.h"

#include "codec/base64.h"
#include "codec/utf8.h"
#include "coord/errors.h"
#include "coord/range.h"
#include "coord/secrets.h"
#include "coord/store.h"
#include "coord/text.h"

namespace coord {

errs::Result<std::string> canonicalKey(std::string_view pub) {
    auto bytes = codec::base64Decode(trimSpace(pub));
    if (!bytes || bytes->size() != 32) return errs::Error::of(ErrBadKey);
    return codec::base64Encode(*bytes);
}

std::string cleanHostname(std::string_view h) {
    std::string_view text = trimSpace(h);
    std::string out;
    for (std::size_t i = 0; i < text.size() && out.size() < 63;) {
        codec::Rune r = codec::decodeRune(text, i);
        // Advancing before the control character test matters: the continue below would otherwise
        // decode the same character again.
        i += r.length;
        if (r.value < 0x20 || r.value == 0x7F) continue;
        codec::appendRune(out, r.value);
    }
    return out.empty() ? "node" : out;
}

Node fromDisk(const nodeDisk& n) {
    return Node{n.ID, n.Token, n.Hostname, n.PublicKey, n.Address, n.Public, n.Local};
}

errs::Result<Node> Store::Register(std::string_view pub, std::string_view hostname) {
    auto canon = canonicalKey(pub);
    if (!canon.ok()) return canon.error();
    std::string name = cleanHostname(hostname);

    // The input is checked and cleaned before this, so a malformed key is refused without taking
    // the mutex.
    std::lock_guard lock(mu);
    if (state.CIDR.empty()) return errs::Error::of(ErrNoRange);
    auto prefix = ipv4::parsePrefix(state.CIDR);
    if (!prefix) return errs::Error::of(ErrNoRange).wrap("%w: the stored range is not an IPv4 prefix");

    for (nodeDisk& n : state.Nodes) {
        // Plain text comparison is enough because stored keys are canonical too; it keeps a key
        // from getting a second node.
        if (n.PublicKey != *canon) continue;
        n.Hostname = name;
        if (auto err = saveLocked()) return err;
        return fromDisk(n);
    }

    // The address and the secrets are both obtained before the list changes, so a failure of
    // either leaves no half-made node.
    auto addr = allocate(*prefix, state.Nodes);
    if (!addr.ok()) return addr.error();
    auto secrets = newSecrets();
    if (!secrets.ok()) return secrets.error();
    state.Nodes.push_back(nodeDisk{std::move(secrets->id), std::move(secrets->token), std::move(name),
                                   std::move(*canon), ipv4::formatAddr(*addr), "", {}});
    // The ID was moved into the new node above, so it is read back from there.
    ids.append(state.Nodes.back().ID);
    if (auto err = saveLocked()) return err;
    return fromDisk(state.Nodes.back());
}

errs::Error Store::SetEndpoints(std::string_view nodeID, std::string_view token, std::string_view publicEndpoint,
                                const std::vector<std::string>& local) {
    std::lock_guard lock(mu);
    long i = indexLocked(nodeID);
    // A negative index means an unknown ID and must be ruled out before the cast; it gets the same
    // error as a wrong token.
    if (i < 0 || !secretEqual(state.Nodes[static_cast<std::size_t>(i)].Token, token)) {
        return errs::Error::of(ErrUnauthorized);
    }
    nodeDisk& n = state.Nodes[static_cast<std::size_t>(i)];
    n.Public = std::string(publicEndpoint);
    n.Local = local;  // a fresh copy: snapshots handed out earlier keep theirs
    return saveLocked();
}

errs::Result<NetmapView> Store::Netmap(std::string_view nodeID, std::string_view token) {
    std::lock_guard lock(mu);
    long self = indexLocked(nodeID);
    if (self < 0 || !secretEqual(state.Nodes[static_cast<std::size_t>(self)].Token, token)) {
        return errs::Error::of(ErrUnauthorized);
    }
    NetmapView view;
    view.self = fromDisk(state.Nodes[static_cast<std::size_t>(self)]);
    // The caller's own node was found, so the list holds at least one node and the subtraction
    // cannot wrap.
    view.peers.reserve(state.Nodes.size() - 1);
    for (std::size_t i = 0; i < state.Nodes.size(); ++i) {
        if (static_cast<long>(i) != self) view.peers.push_back(fromDisk(state.Nodes[i]));
    }
    view.cidr = state.CIDR;
    return view;
}

}  // namespace coord
