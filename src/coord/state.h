// The layout of state.json, as its reader takes it in. The store itself
// keeps nodes as NodeRecord (coord/node_record.h); the state file's reader
// makes records from this layout, its writer lays records down in it.
#pragma once

#include "jsontext/fields.h"

#include <cstdint>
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
    std::string JoinKey;       // ID of the key of its own that admitted it; empty: the network's join key
    bool Ephemeral = false;    // removed once unseen for a while
    std::int64_t LastSeen = 0;  // seconds since 1970 (UTC); 0: not known
};

constexpr auto jsonFields(const DiskNode*) {
    using jsontext::always, jsontext::whenNotEmpty;
    return std::tuple{always("id", &DiskNode::ID),
                      always("token", &DiskNode::Token),
                      always("hostname", &DiskNode::Hostname),
                      always("publicKey", &DiskNode::PublicKey),
                      always("address", &DiskNode::Address),
                      whenNotEmpty("public", &DiskNode::Public),
                      whenNotEmpty("local", &DiskNode::Local),
                      whenNotEmpty("joinKey", &DiskNode::JoinKey),
                      whenNotEmpty("ephemeral", &DiskNode::Ephemeral),
                      whenNotEmpty("lastSeen", &DiskNode::LastSeen)};
}

// One join key of its own, made by an operator, as stored. Only a keyed hash
// of its secret is kept: nothing stored admits a node.
struct DiskJoinKey {
    std::string ID;            // 16 lowercase hex digits; not secret
    std::string Salt;          // 32 lowercase hex digits, drawn for this key
    std::string Hash;          // HMAC-SHA-256 of the secret keyed by Salt's bytes, 64 hex digits
    std::string Note;          // the operator's note
    std::int64_t Created = 0;  // seconds since 1970 (UTC)
    std::int64_t Expires = 0;  // seconds since 1970 (UTC); 0: never
    bool Reusable = false;     // admits any number of nodes; UsesLeft is then unused
    std::int64_t UsesLeft = 0;
    std::int64_t Admitted = 0;  // nodes admitted so far
    bool Ephemeral = false;     // the nodes it admits are removed once unseen for a while
    bool Revoked = false;
};

constexpr auto jsonFields(const DiskJoinKey*) {
    using jsontext::always, jsontext::whenNotEmpty;
    return std::tuple{always("id", &DiskJoinKey::ID),
                      always("salt", &DiskJoinKey::Salt),
                      always("hash", &DiskJoinKey::Hash),
                      whenNotEmpty("note", &DiskJoinKey::Note),
                      always("created", &DiskJoinKey::Created),
                      whenNotEmpty("expires", &DiskJoinKey::Expires),
                      whenNotEmpty("reusable", &DiskJoinKey::Reusable),
                      always("usesLeft", &DiskJoinKey::UsesLeft),
                      always("admitted", &DiskJoinKey::Admitted),
                      whenNotEmpty("ephemeral", &DiskJoinKey::Ephemeral),
                      whenNotEmpty("revoked", &DiskJoinKey::Revoked)};
}

// One admin token, the credential of the admin API, as stored: like a join
// key of its own, only a keyed hash of its secret is kept.
struct DiskAdminToken {
    std::string ID;            // 16 lowercase hex digits; not secret, named in events
    std::string Salt;          // 32 lowercase hex digits, drawn for this token
    std::string Hash;          // HMAC-SHA-256 of the secret keyed by Salt's bytes, 64 hex digits
    std::string Note;          // the operator's note
    std::int64_t Created = 0;  // seconds since 1970 (UTC)
    bool Revoked = false;
};

constexpr auto jsonFields(const DiskAdminToken*) {
    using jsontext::always, jsontext::whenNotEmpty;
    return std::tuple{always("id", &DiskAdminToken::ID),
                      always("salt", &DiskAdminToken::Salt),
                      always("hash", &DiskAdminToken::Hash),
                      whenNotEmpty("note", &DiskAdminToken::Note),
                      always("created", &DiskAdminToken::Created),
                      whenNotEmpty("revoked", &DiskAdminToken::Revoked)};
}

// Everything the store remembers.
struct DiskState {
    std::string CIDR;     // canonical range text; empty: no range configured
    std::string JoinKey;  // join key; empty: none set yet
    std::vector<DiskNode> Nodes;  // in order of first registration
    bool JoinKeyDisabled = false;  // the join key admits nobody until a new one is made
    std::vector<DiskJoinKey> JoinKeys;  // in order of creation
    std::vector<DiskAdminToken> AdminTokens;  // in order of creation
};

constexpr auto jsonFields(const DiskState*) {
    using jsontext::whenNotEmpty;
    return std::tuple{whenNotEmpty("cidr", &DiskState::CIDR),
                      whenNotEmpty("authKey", &DiskState::JoinKey),
                      whenNotEmpty("authKeyDisabled", &DiskState::JoinKeyDisabled),
                      whenNotEmpty("nodes", &DiskState::Nodes),
                      whenNotEmpty("joinKeys", &DiskState::JoinKeys),
                      whenNotEmpty("adminTokens", &DiskState::AdminTokens)};
}

}  // namespace tarnwick::coord
