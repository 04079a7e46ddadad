// The layout of state.json, as its reader takes it in. The store itself
// keeps nodes as NodeRecord (coord/node_record.h); the state file's reader
// makes records from this layout, its writer lays records down in it.
#pragma once

#include "jsontext/fields.h"

#include <string>
#include <vector>

namespace tarnwick::coord {

// One registered node as state.json holds it.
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

}  // namespace tarnwick::coord
