// One registered node: the one record of a node that the store keeps, hands
// to its callers and gives to each place it is written to. Typed where the program works with a field
// (the 16-byte ID, the token and public key as bytes, the IPv4 address), text
// where it only passes it on.
//
// Records are shared between the store, saves in progress and network maps
// being written, so a record never changes once made: a change of a node
// makes a new record.
#pragma once

#include "coord/packed_text.h"
#include "ipv4/ipv4.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::coord {

// An overlay address: the IPv4 address when its text is a dotted quad (which
// then is exactly its text); any other text (only an edited state file holds
// one) is kept as it stands and occupies no address.
class NodeAddress {
public:
    static NodeAddress fromText(std::string_view text);
    static NodeAddress of(ipv4::Addr addr);

    std::string text() const;
    std::optional<ipv4::Addr> value() const;

private:
    ipv4::Addr addr_ = 0;
    std::shared_ptr<const std::string> odd_;
};

// Which key admitted a node, and what that key made of it.
struct NodeOrigin {
    std::string joinKeyID;   // the ID of the key of its own that admitted it; empty: the network's join key
    bool ephemeral = false;  // removed by the server once it has not been seen for a while
};

struct NodeRecord {
    NodeID id;
    NodeToken token;
    std::string hostname;
    PublicKey publicKey;
    NodeAddress address;
    std::string publicEndpoint;  // empty: none
    std::vector<std::string> local;
    NodeOrigin origin;
    // When the node last registered, passed a token check or opened a relay
    // session, in seconds since 1970 (UTC), kept to the store's step (see
    // Store::SeenEvery); 0: not known (a node saved before times were kept).
    std::int64_t lastSeen = 0;

    // A record with these fields.
    static std::shared_ptr<const NodeRecord> make(NodeID id, NodeToken token, std::string hostname,
                                                  PublicKey publicKey, NodeAddress address,
                                                  std::string publicEndpoint, std::vector<std::string> local,
                                                  NodeOrigin origin = {}, std::int64_t lastSeen = 0);

    // Copies with other endpoints, another host name, token or last-seen time.
    std::shared_ptr<const NodeRecord> withEndpoints(std::string_view publicEndpoint,
                                                    const std::vector<std::string>& local) const;
    std::shared_ptr<const NodeRecord> withHostname(std::string hostname, std::int64_t seen) const;
    std::shared_ptr<const NodeRecord> withHostnameAndToken(std::string hostname, NodeToken token,
                                                           std::int64_t seen) const;
    std::shared_ptr<const NodeRecord> withLastSeen(std::int64_t seen) const;
};

using RecordPtr = std::shared_ptr<const NodeRecord>;

}  // namespace tarnwick::coord
