// A node's record as texts, the form in which a node itself holds its ID and
// token and in which the tests compare what the store gives; and the store's
// handle of a node that the tests present.
#pragma once

#include "coord/node_record.h"
#include "coord/store.h"

#include <stdexcept>
#include <string_view>

#include <string>
#include <vector>

namespace tarnwick::testsupport {

struct NodeTexts {
    std::string ID;
    std::string Token;
    std::string Hostname;
    std::string PublicKey;
    std::string Address;
    std::string Public;
    std::vector<std::string> Local;
};

inline NodeTexts textsOf(const coord::NodeRecord& n) {
    return NodeTexts{n.id.text(), n.token.text(), n.hostname, n.publicKey.text(), n.address.text(),
                     n.publicEndpoint, n.local};
}

// The store's handle of the node with this ID and token; throws (failing the
// test) when they do not pass.
inline coord::AuthorizedNode authorized(coord::Store& store, std::string_view id, std::string_view token) {
    auto node = store.Authorize({.nodeID = id, .token = token});
    if (!node) throw std::runtime_error("not authorized: " + std::string(id));
    return *node;
}
inline coord::AuthorizedNode authorized(coord::Store& store, const NodeTexts& n) {
    return authorized(store, n.ID, n.Token);
}

}  // namespace tarnwick::testsupport
