#include "coord/node_index.h"

#include <cstring>

namespace coord {

namespace {

// Node IDs and public keys are random, so any eight of their bytes make a
// good hash.
template <std::size_t N>
std::uint64_t hashOf(const std::array<std::uint8_t, N>& bytes) {
    std::uint64_t h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

}  // namespace

void NodeIndex::add(const NodeList& nodes, std::size_t position) {
    const NodeRecord& node = nodes[position];
    const auto at = static_cast<std::uint32_t>(position);
    if (const NodeID::Bytes* id = node.id.bytes()) {
        if (ids_.find(hashOf(*id), [&](std::uint32_t p) { return *nodes[p].id.bytes() == *id; }) < 0) {
            ids_.insert(at, [&](std::uint32_t p) { return hashOf(*nodes[p].id.bytes()); });
        }
    } else {
        oddIDs_.try_emplace(*node.id.oddText(), at);
    }
    if (const PublicKey::Bytes* key = node.publicKey.bytes()) {
        if (findKey(*key, nodes) < 0) {
            keys_.insert(at, [&](std::uint32_t p) { return hashOf(*nodes[p].publicKey.bytes()); });
        }
    }
}

void NodeIndex::rebuild(const NodeList& nodes) {
    ids_.clear();
    keys_.clear();
    oddIDs_.clear();
    for (std::size_t position = 0; position < nodes.size(); ++position) add(nodes, position);
}

long NodeIndex::find(std::string_view id, const NodeList& nodes) const {
    // A text in the usual form equals an ID exactly when their bytes are
    // equal; a text in another form can only equal an ID kept as that text.
    if (auto bytes = HexForm<16>::pack(id)) {
        return ids_.find(hashOf(*bytes), [&](std::uint32_t p) { return *nodes[p].id.bytes() == *bytes; });
    }
    auto it = oddIDs_.find(std::string(id));
    return it == oddIDs_.end() ? -1 : static_cast<long>(it->second);
}

long NodeIndex::findKey(const PublicKey::Bytes& key, const NodeList& nodes) const {
    return keys_.find(hashOf(key), [&](std::uint32_t p) { return *nodes[p].publicKey.bytes() == key; });
}

}  // namespace coord
