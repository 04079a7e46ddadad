#include "coord/node_index.h"

namespace coord {

namespace {

std::size_t keyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

void NodeIndex::add(const NodeRecord& node, std::size_t position) {
    const auto at = static_cast<std::uint32_t>(position);
    if (const NodeID::Bytes* bytes = node.id.bytes()) {
        usual_.try_emplace(*bytes, at);
    } else {
        odd_.try_emplace(*node.id.oddText(), at);
    }
    keys_.emplace(keyHash(node.publicKey), at);
}

void NodeIndex::rebuild(const NodeList& nodes) {
    usual_.clear();
    odd_.clear();
    keys_.clear();
    usual_.reserve(nodes.size());
    keys_.reserve(nodes.size());
    std::size_t position = 0;
    nodes.forEach([&](const NodeRecord& n) { add(n, position++); });
}

long NodeIndex::find(std::string_view id) const {
    // A text in the usual form equals an ID exactly when their bytes are
    // equal; a text in another form can only equal an ID kept as that text.
    if (auto bytes = NodeID::pack(id)) {
        auto it = usual_.find(*bytes);
        return it == usual_.end() ? -1 : static_cast<long>(it->second);
    }
    auto it = odd_.find(std::string(id));
    return it == odd_.end() ? -1 : static_cast<long>(it->second);
}

long NodeIndex::findKey(std::string_view key, const NodeList& nodes) const {
    long first = -1;
    auto [from, to] = keys_.equal_range(keyHash(key));
    for (auto it = from; it != to; ++it) {
        const auto at = static_cast<long>(it->second);
        if ((first < 0 || at < first) && nodes[it->second].publicKey == key) first = at;
    }
    return first;
}

}  // namespace coord
