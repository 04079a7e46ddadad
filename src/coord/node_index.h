// Finds a node's place in the list by its ID text or by its public key. When
// two nodes have the same ID or key (only an edited state file holds such a
// pair), the first in list order is found.
#pragma once

#include "coord/node_list.h"
#include "seedhash/seeded_hash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::coord {

class NodeIndex {
public:
    // seed keys the hash of IDs and keys; give each index an unpredictable one.
    explicit NodeIndex(std::uint64_t seed) : hash_(seed) {}

    // Adds the node at position, after every node indexed so far. nodes is
    // the list that holds it.
    void add(const NodeList& nodes, std::size_t position);
    void rebuild(const NodeList& nodes);

    // The position of the first node whose ID text equals id byte for byte,
    // or nothing.
    std::optional<std::size_t> find(std::string_view id, const NodeList& nodes) const;
    // The position of the first node whose public key is this canonical
    // key, or nothing. A stored key of another form never equals a canonical one,
    // so only keys kept as bytes are indexed.
    std::optional<std::size_t> findKey(const PublicKey::Bytes& key, const NodeList& nodes) const;

private:
    // Node positions in open addressing, found by a hash of bytes that the
    // nodes themselves hold: a slot holds only a position, 4 bytes, and the
    // table is at most half full.
    class Positions {
    public:
        // The position whose node matches, or nothing.
        template <class Matches>
        std::optional<std::size_t> find(std::uint64_t hash, Matches matches) const {
            if (slots_.empty()) return std::nullopt;
            for (std::size_t i = hash & mask(); slots_[i] != Empty; i = (i + 1) & mask()) {
                if (matches(slots_[i])) return slots_[i];
            }
            return std::nullopt;
        }
        // Adds a position; hashOf gives the hash of any position's node.
        template <class HashOf>
        void insert(std::uint32_t position, HashOf hashOf) {
            if (2 * (count_ + 1) > slots_.size()) grow(hashOf);
            place(position, hashOf(position));
            ++count_;
        }
        void clear() {
            slots_.clear();
            count_ = 0;
        }

    private:
        static constexpr std::uint32_t Empty = UINT32_MAX;
        std::size_t mask() const { return slots_.size() - 1; }
        void place(std::uint32_t position, std::uint64_t hash) {
            std::size_t i = hash & mask();
            while (slots_[i] != Empty) i = (i + 1) & mask();
            slots_[i] = position;
        }
        template <class HashOf>
        void grow(HashOf hashOf) {
            std::vector<std::uint32_t> old = std::move(slots_);
            slots_.assign(std::max<std::size_t>(16, 2 * old.size()), Empty);
            for (std::uint32_t p : old) {
                if (p != Empty) place(p, hashOf(p));
            }
        }

        std::vector<std::uint32_t> slots_;
        std::size_t count_ = 0;
    };

    const seedhash::SeededHash hash_;
    Positions ids_;   // IDs kept as bytes
    Positions keys_;  // public keys kept as bytes
    std::unordered_map<std::string, std::uint32_t> oddIDs_;  // IDs of any other form
};

}  // namespace tarnwick::coord
