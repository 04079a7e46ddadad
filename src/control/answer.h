// The answers of the local control channel: one compact JSON object and a
// line feed, written by the server after it has acted on a request.
#pragma once

#include "errs/error.h"
#include "jsontext/fields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::control {

// One registered node as the operator sees it; also the element of
// `nodes list --json`.
struct NodeEntry {
    std::string id;
    std::string hostname;
    std::string address;
    std::string publicEndpoint;
    std::vector<std::string> local;
    std::string lastSeen;  // RFC 3339 UTC time, or empty when not known
    bool relay = false;    // whether the node holds a live relay session
    std::string joinKey;   // the key that admitted it: "network" or the ID of a key of its own
    bool ephemeral = false;  // removed by the server once unseen for a while
};

constexpr auto jsonFields(const NodeEntry*) {
    using jsontext::always;
    return std::tuple{always("id", &NodeEntry::id),           always("hostname", &NodeEntry::hostname),
                      always("address", &NodeEntry::address), always("public", &NodeEntry::publicEndpoint),
                      always("local", &NodeEntry::local),     always("lastSeen", &NodeEntry::lastSeen),
                      always("relay", &NodeEntry::relay),     always("joinKey", &NodeEntry::joinKey),
                      always("ephemeral", &NodeEntry::ephemeral)};
}

// One join key of its own as the operator sees it; also the element of
// `key list --json`. Never its secret.
struct KeyEntry {
    std::string id;
    std::string note;
    std::string created;  // RFC 3339 UTC time
    std::string expires;  // RFC 3339 UTC time, or empty: never
    bool reusable = false;
    std::int64_t usesLeft = 0;  // unused when reusable
    std::int64_t admitted = 0;
    bool ephemeral = false;
    std::string state;  // valid, spent, expired or revoked
};

constexpr auto jsonFields(const KeyEntry*) {
    using jsontext::always;
    return std::tuple{always("id", &KeyEntry::id),           always("note", &KeyEntry::note),
                      always("created", &KeyEntry::created), always("expires", &KeyEntry::expires),
                      always("reusable", &KeyEntry::reusable), always("usesLeft", &KeyEntry::usesLeft),
                      always("admitted", &KeyEntry::admitted), always("ephemeral", &KeyEntry::ephemeral),
                      always("state", &KeyEntry::state)};
}

// One admin token as the operator sees it; also the element of
// `admin token list --json`. Never its secret.
struct AdminTokenEntry {
    std::string id;
    std::string note;
    std::string created;  // RFC 3339 UTC time
    bool revoked = false;
};

constexpr auto jsonFields(const AdminTokenEntry*) {
    using jsontext::always;
    return std::tuple{always("id", &AdminTokenEntry::id), always("note", &AdminTokenEntry::note),
                      always("created", &AdminTokenEntry::created), always("revoked", &AdminTokenEntry::revoked)};
}

// A new join key with its secret, given this once: what `key create --json`
// writes and the admin API answers.
struct CreatedKey {
    KeyEntry key;
    std::string secret;
};

constexpr auto jsonFields(const CreatedKey*) {
    using jsontext::always;
    return std::tuple{always("key", &CreatedKey::key), always("secret", &CreatedKey::secret)};
}

struct Answer {
    std::string error;             // the request failed with this message
    std::vector<NodeEntry> nodes;  // nodes list; nodes prune: the nodes it removed, or would remove
    std::string key;               // key show and key rotate: the join key now in force
    // key rotate: the server took its key from --auth-key or TARNWICK_AUTH_KEY,
    // so a restart with that flag or variable brings the old key back.
    bool keyFromOverride = false;
    // server identity: the database the server keeps its state in and its
    // session there, as pgstore names them; empty for a data directory.
    std::string database;
    std::vector<KeyEntry> keys;  // key list
    // admin token list, and admin token create (the new token, its secret in `secret`).
    std::vector<AdminTokenEntry> adminTokens;
    // key create: the new key, and its secret, given this once.
    std::vector<KeyEntry> created;
    std::string secret;
    bool keyDisabled = false;  // key show: the join key admits nobody
    // events list: the kept events, oldest first, one line each without its line feed.
    std::vector<std::string> events;
};

constexpr auto jsonFields(const Answer*) {
    using jsontext::whenNotEmpty;
    return std::tuple{whenNotEmpty("error", &Answer::error), whenNotEmpty("nodes", &Answer::nodes),
                      whenNotEmpty("key", &Answer::key), whenNotEmpty("keyFromOverride", &Answer::keyFromOverride),
                      whenNotEmpty("database", &Answer::database), whenNotEmpty("keys", &Answer::keys),
                      whenNotEmpty("created", &Answer::created), whenNotEmpty("secret", &Answer::secret),
                      whenNotEmpty("keyDisabled", &Answer::keyDisabled), whenNotEmpty("events", &Answer::events),
                      whenNotEmpty("adminTokens", &Answer::adminTokens)};
}

std::string formatAnswer(const Answer& a);
// The answer of a request that failed with `message`.
std::string formatError(std::string_view message);

// Reads an answer; a text that is not one whole JSON object fails.
errs::Result<Answer> parseAnswer(std::string_view text);

}  // namespace tarnwick::control
