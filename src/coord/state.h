// The store's persisted state, which is also the layout of state.json, and
// the node record that the store hands out.
#pragma once

#include "jsontext/fields.h"

#include <string>
#include <vector>

namespace tarnwick::coord {

// One registered node as stored.
struct DiskNode {
    std::string ID;         // 32 lowercase hex digits
    std::string Token;      // 64 lowercase hex digits
    std::string Hostname;   // cleaned host name
    std::string PublicKey;  // canonical base64 of 32 bytes
    std::string Address;    // overlay IPv4 address, dotted quad
    std::string Public;     // public endpoint, or empty
    std::vector<std::string> Local;
};

constexpr auto jsonFields(const DiskNode*) {
    using jsontext::always, jsontext::whenNotEmpty;
    return std::tuple{always("id", &DiskNode::ID),
                      always("token", &DiskNode::Token),
                      always("hostname", &DiskNode::Hostname),
                      always("publicKey", &DiskNode::PublicKey),
                      always("address", &DiskNode::Address),
                      whenNotEmpty("public", &DiskNode::Public),
                      whenNotEmpty("local", &DiskNode::Local)};
}

// Everything the store remembers.
struct DiskState {
    std::string CIDR;     // canonical range text; empty: no range configured
    std::string JoinKey;  // join key; empty: none set yet
    std::vector<DiskNode> Nodes;  // in order of first registration
};

constexpr auto jsonFields(const DiskState*) {
    using jsontext::whenNotEmpty;
    return std::tuple{whenNotEmpty("cidr", &DiskState::CIDR),
                      whenNotEmpty("authKey", &DiskState::JoinKey),
                      whenNotEmpty("nodes", &DiskState::Nodes)};
}

// A snapshot of one node, as handed to callers. It carries the token; keeping
// tokens away from other nodes is the caller's task.
struct Node {
    std::string ID;
    std::string Token;
    std::string Hostname;
    std::string PublicKey;
    std::string Address;
    std::string Public;
    std::vector<std::string> Local;
};

}  // namespace tarnwick::coord
