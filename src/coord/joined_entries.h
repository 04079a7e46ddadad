// Every node's network map entry in list order, joined with commas: made
// once for a version of the map and shared by the answers to every node, so
// that an answer is made from a few copies of ready text instead of a walk
// over every node's record.
#pragma once

#include "coord/node_list.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::coord {

struct JoinedEntries {
    std::uint64_t version = 0;
    std::string text;                 // e0,e1,...
    std::vector<std::size_t> starts;  // where each node's entry begins in text

    // The entry of the node at position i.
    std::string_view entry(std::size_t i) const;
    // Every entry but that of the node at position i, joined with commas,
    // in two pieces to be written one after the other.
    std::pair<std::string_view, std::string_view> others(std::size_t i) const;
};

// Keeps the joined entries of the newest map version asked for. Callers
// asking for the same version share one copy; the first of them makes it.
class JoinedEntriesCache {
public:
    std::shared_ptr<const JoinedEntries> of(const NodeList& nodes, std::uint64_t version);

private:
    std::mutex mu_;
    std::shared_ptr<const JoinedEntries> newest_;
};

}  // namespace tarnwick::coord
