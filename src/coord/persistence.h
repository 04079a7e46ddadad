// Where the store keeps its state: it loads the whole state once, when the
// store opens, and then receives every change to make it durable. The state
// file is one such place; a database that keeps one row per node is another,
// which is why a save receives each change as well as the whole state.
#pragma once

#include "coord/node_list.h"
#include "coord/state.h"
#include "errs/error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::coord {

// The changes of the state, one type each.
struct RangeSet {
    std::string cidr;  // the range as stored
};
struct KeySet {
    std::string key;        // the join key
    bool disabled = false;  // it admits nobody
};
struct JoinKeySaved {
    DiskJoinKey key;  // a key of its own, new or as it is now (uses, revocation)
};
struct AdminTokenSaved {
    DiskAdminToken token;  // an admin token, new or revoked
};
struct NodeAdded {
    RecordPtr node;  // the new node, appended at position
    std::size_t position = 0;
};
struct NodeUpdated {
    RecordPtr node;  // the node at position as it is now (host name or endpoints changed)
    std::size_t position = 0;
};
struct NodeRemoved {
    RecordPtr node;  // the node that was at position; the nodes after it move up by one
    std::size_t position = 0;
};
// One change of the state.
using Change = std::variant<RangeSet, KeySet, JoinKeySaved, NodeAdded, NodeUpdated, NodeRemoved, AdminTokenSaved>;

// The whole state at one moment. Copying it is cheap: copies share the
// records and the chunks of the node list.
struct StateView {
    std::string cidr;     // empty: no range configured
    std::string joinKey;  // empty: none set yet
    NodeList nodes;
    bool joinKeyDisabled = false;
    std::vector<DiskJoinKey> joinKeys;  // in order of creation
    std::vector<DiskAdminToken> adminTokens;  // in order of creation
};

class Persistence {
public:
    virtual ~Persistence() = default;

    // The whole state as last saved; an empty state when nothing has been
    // saved yet. Called once, before any save.
    virtual errs::Result<StateView> load() = 0;

    // Makes the changes durable, in their order, and returns only once they
    // are on stable storage. `state` is the whole state with these changes and
    // every earlier one applied. Saves are made one at a time, from one
    // thread, in the order of the changes. When a save fails, the store keeps
    // its changes in memory and gives them again, ahead of the newer ones, to
    // the next save; a save must therefore accept a change that an earlier,
    // failed save may have applied in part.
    virtual errs::Error save(const std::vector<Change>& changes, const StateView& state) = 0;

    // The size in bytes of what the last good save wrote, for the metrics;
    // 0 where the place has no such size. Called on the saving thread.
    virtual std::uint64_t savedBytes() const { return 0; }
};

}  // namespace tarnwick::coord
