#include "coord/node_index.h"


namespace tarnwick::coord {

void NodeIndex::add(const NodeList& nodes, std::size_t position) {
    const NodeRecord& node = nodes[position];
    const auto at = static_cast<std::uint32_t>(position);
    if (const NodeID::Bytes* id = node.id.bytes()) {
        if (!ids_.find(hash_(*id), [&](std::uint32_t p) { return *nodes[p].id.bytes() == *id; })) {
            ids_.insert(at, [&](std::uint32_t p) { return hash_(*nodes[p].id.bytes()); });
        }
    } else {
        oddIDs_.try_emplace(*node.id.oddText(), at);
    }
    if (const PublicKey::Bytes* key = node.publicKey.bytes()) {
        if (!findKey(*key, nodes)) {
            keys_.insert(at, [&](std::uint32_t p) { return hash_(*nodes[p].publicKey.bytes()); });
        }
    }
}

void NodeIndex::rebuild(const NodeList& nodes) {
    ids_.clear();
    keys_.clear();
    oddIDs_.clear();
    for (std::size_t position = 0; position < nodes.size(); ++position) add(nodes, position);
}

std::optional<std::size_t> NodeIndex::find(std::string_view id, const NodeList& nodes) const {
    // A text in the usual form equals an ID exactly when their bytes are
    // equal; a text in another form can only equal an ID kept as that text.
    if (auto bytes = HexForm<16>::pack(id)) {
        return ids_.find(hash_(*bytes), [&](std::uint32_t p) { return *nodes[p].id.bytes() == *bytes; });
    }
    auto it = oddIDs_.find(std::string(id));
    if (it == oddIDs_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::size_t> NodeIndex::findKey(const PublicKey::Bytes& key, const NodeList& nodes) const {
    return keys_.find(hash_(key), [&](std::uint32_t p) { return *nodes[p].publicKey.bytes() == key; });
}

}  // namespace tarnwick::coord
