// The coordination store: the address range, the join key and the registered
// nodes, kept in memory behind one mutex and rewritten in full to state.json
// after every change.
//
// Every public operation takes the mutex itself and releases it on every way
// out; operations named ...Locked require the caller to hold it. The mutex is
// not re-entrant and no public operation calls another. An operation that
// changes the state changes memory first and then saves while still holding
// the mutex; a failed save is reported and the change stays in memory.
#pragma once

#include "coord/node_ids.h"
#include "coord/state.h"
#include "errs/error.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coord {

struct RangeInfo {
    std::string cidr;
    std::int64_t used = 0;
    std::int64_t free = 0;
    bool ok = false;  // false when no range is configured
};

struct NetmapView {
    Node self;
    std::vector<Node> peers;  // every other node, in registration order
    std::string cidr;
};

class Store {
public:
    // Opens the store in dir, creating the directory (0700) when missing.
    // A missing state.json gives an empty state; nothing is written.
    static errs::Result<std::unique_ptr<Store>> Open(const std::string& dir);

    // Address range.
    errs::Error SetRange(std::string_view cidr);
    RangeInfo Range();

    // Join key and node secrets.
    errs::Result<std::string> EnsureAuthKey(const std::string& override);
    bool CheckAuth(std::string_view key);
    bool Authorize(std::string_view nodeID, std::string_view token);

    // Node registry.
    errs::Result<Node> Register(std::string_view pub, std::string_view hostname);
    errs::Error SetEndpoints(std::string_view nodeID, std::string_view token, std::string_view publicEndpoint,
                             const std::vector<std::string>& local);
    errs::Result<NetmapView> Netmap(std::string_view nodeID, std::string_view token);

    // The path of the state file.
    const std::string& statePath() const { return path; }

private:
    explicit Store(std::string statePath) : path(std::move(statePath)) {}

    errs::Error saveLocked();
    long indexLocked(std::string_view id) const;
    std::optional<nodeDisk> findLocked(std::string_view id) const;

    std::mutex mu;
    const std::string path;
    disk state;
    NodeIDs ids;  // the IDs of state.Nodes, in step with it, for indexLocked
};

}  // namespace coord
