// Finds a node's place in the list by its ID text or by its public key. When
// two nodes have the same ID or key (only an edited state file holds such a
// pair), the first in list order is found.
#pragma once

#include "coord/node_list.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace coord {

class NodeIndex {
public:
    // Adds the node at position, after every node indexed so far.
    void add(const NodeRecord& node, std::size_t position);
    void rebuild(const NodeList& nodes);

    // The position of the first node whose ID text equals id byte for byte,
    // or -1.
    long find(std::string_view id) const;
    // The position of the first node whose public key equals key byte for
    // byte, or -1. nodes is the list indexed.
    long findKey(std::string_view key, const NodeList& nodes) const;

private:
    // Node IDs are random, so any eight of their bytes make a good hash.
    struct BytesHash {
        std::size_t operator()(const NodeID::Bytes& b) const {
            std::uint64_t h;
            std::memcpy(&h, b.data(), sizeof h);
            return static_cast<std::size_t>(h);
        }
    };

    std::unordered_map<NodeID::Bytes, std::uint32_t, BytesHash> usual_;
    std::unordered_map<std::string, std::uint32_t> odd_;  // IDs of any other form
    // Public keys by a hash of their text; a hash leads to every node whose
    // key has it, so a look-up compares the texts.
    std::unordered_multimap<std::size_t, std::uint32_t> keys_;
};

}  // namespace coord
