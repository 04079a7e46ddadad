#include "coord/node_index.h"

#include <cstring>

namespace tarnwick::coord {

namespace {

// Mixes every byte of an ID or key with the index's secret seed. Node IDs are
// random, but public keys are chosen by whoever registers and IDs of an edited
// state file may follow a pattern (sequential ones share their first bytes), so
// no part of the bytes alone makes a good hash: a crafted or patterned set
// would pile up in one run of slots and make every look-up walk all of them.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

template <std::size_t N>
std::uint64_t hashOf(const std::array<std::uint8_t, N>& bytes, std::uint64_t seed) {
    static_assert(N % 8 == 0);
    constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;
    std::uint64_t h = seed;
    for (std::size_t i = 0; i < N; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        h = mix(h ^ word, kOdd);
    }
    return mix(h, seed | 1);
}

}  // namespace

void NodeIndex::add(const NodeList& nodes, std::size_t position) {
    const NodeRecord& node = nodes[position];
    const auto at = static_cast<std::uint32_t>(position);
    if (const NodeID::Bytes* id = node.id.bytes()) {
        if (ids_.find(hashOf(*id, seed_), [&](std::uint32_t p) { return *nodes[p].id.bytes() == *id; }) < 0) {
            ids_.insert(at, [&](std::uint32_t p) { return hashOf(*nodes[p].id.bytes(), seed_); });
        }
    } else {
        oddIDs_.try_emplace(*node.id.oddText(), at);
    }
    if (const PublicKey::Bytes* key = node.publicKey.bytes()) {
        if (findKey(*key, nodes) < 0) {
            keys_.insert(at, [&](std::uint32_t p) { return hashOf(*nodes[p].publicKey.bytes(), seed_); });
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
        return ids_.find(hashOf(*bytes, seed_), [&](std::uint32_t p) { return *nodes[p].id.bytes() == *bytes; });
    }
    auto it = oddIDs_.find(std::string(id));
    return it == oddIDs_.end() ? -1 : static_cast<long>(it->second);
}

long NodeIndex::findKey(const PublicKey::Bytes& key, const NodeList& nodes) const {
    return keys_.find(hashOf(key, seed_), [&](std::uint32_t p) { return *nodes[p].publicKey.bytes() == key; });
}

}  // namespace tarnwick::coord
