// The requests of the local control channel, one line each:
//
//   nodes list
//   nodes remove <node ID: 32 hexadecimal digits>
//   nodes prune <seconds> | nodes prune <seconds> dry-run
//   key show
//   key rotate
//   key create <one compact JSON object: KeyCreation>
//   key list
//   key revoke <key ID: 16 hexadecimal digits>
//   key disable
//   server identity
//   events list logfmt | events list json
//   events follow logfmt | events follow json
//   admin token create <one compact JSON object: TokenCreation>
//   admin token list
//   admin token revoke <token ID: 16 hexadecimal digits>
//
// each ended by one line feed. The parser accepts exactly these bytes and
// nothing else: no other blanks, no carriage return, nothing after the line.
#pragma once

#include "errs/error.h"
#include "jsontext/fields.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::control {

inline constexpr errs::Kind ErrBadRequest{"bad control request"};

// The longest request: a key's creation with the longest note written in
// escapes, and room to spare.
inline constexpr std::size_t MaxRequestBytes = 4096;

// The length of a join key's ID in hexadecimal digits.
inline constexpr std::size_t KeyIDDigits = 16;

// ServerIdentity asks which database the server keeps its state in, so that
// a command on a database acts only through the server active on that one.
// ListEvents asks for the events the server keeps; FollowEvents for every
// new one as it happens, as a stream after the answer (see Listener).
enum class Op {
    ListNodes, RemoveNode, ShowKey, RotateKey, ServerIdentity, CreateKey, ListKeys, RevokeKey, DisableKey,
    ListEvents, FollowEvents, PruneNodes, CreateAdminToken, ListAdminTokens, RevokeAdminToken
};

// Whether the server answers r with a stream of lines after its answer.
bool streams(Op op);

// What a new join key is to be.
struct KeyCreation {
    std::int64_t uses = 1;  // unused when reusable
    bool reusable = false;
    std::int64_t expiresIn = 0;  // seconds; 0: never expires
    bool ephemeral = false;
    std::string note;

    friend bool operator==(const KeyCreation&, const KeyCreation&) = default;
};

constexpr auto jsonFields(const KeyCreation*) {
    using jsontext::always;
    return std::tuple{always("uses", &KeyCreation::uses), always("reusable", &KeyCreation::reusable),
                      always("expiresIn", &KeyCreation::expiresIn), always("ephemeral", &KeyCreation::ephemeral),
                      always("note", &KeyCreation::note)};
}

// What a new admin token is to be.
struct TokenCreation {
    std::string note;

    friend bool operator==(const TokenCreation&, const TokenCreation&) = default;
};

constexpr auto jsonFields(const TokenCreation*) {
    using jsontext::always;
    return std::tuple{always("note", &TokenCreation::note)};
}

struct Request {
    Request() = default;
    Request(Op op, std::string nodeID, std::string keyID = {}, KeyCreation creation = {})
        : op(op), nodeID(std::move(nodeID)), keyID(std::move(keyID)), creation(std::move(creation)) {}
    // ListEvents or FollowEvents, as JSON lines or logfmt.
    static Request ofEvents(Op op, bool json) {
        Request r(op, {});
        r.json = json;
        return r;
    }
    // PruneNodes of the nodes not seen for unseenFor seconds.
    static Request ofPrune(std::int64_t unseenFor, bool dryRun) {
        Request r(Op::PruneNodes, {});
        r.unseenFor = unseenFor;
        r.dryRun = dryRun;
        return r;
    }

    Op op = Op::ListNodes;
    std::string nodeID;  // RemoveNode only: 32 hexadecimal digits, as sent
    std::string keyID;   // RevokeKey and RevokeAdminToken only: 16 hexadecimal digits, as sent
    KeyCreation creation;  // CreateKey only
    TokenCreation token;   // CreateAdminToken only
    bool json = false;   // ListEvents and FollowEvents: events as JSON lines rather than logfmt
    std::int64_t unseenFor = 0;  // PruneNodes: seconds, at least 1
    bool dryRun = false;         // PruneNodes: only say which nodes it would remove

    friend bool operator==(const Request&, const Request&) = default;
};

// The request that `line` (its line feed included) holds; ErrBadRequest for
// any other bytes.
errs::Result<Request> parseRequest(std::string_view line);

// The line that parseRequest reads back as r. r.nodeID must be well-formed.
std::string formatRequest(const Request& r);

}  // namespace tarnwick::control
