// A node's record as texts, the form in which a node itself holds its ID and
// token and in which the tests compare what the store gives.
#pragma once

#include "coord/node_record.h"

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

}  // namespace tarnwick::testsupport
