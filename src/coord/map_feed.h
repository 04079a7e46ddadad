// The changes of the network map in the order they were made, numbered: the
// map's version v is the map after the v-th change since the store opened.
// Only the latest changes are kept, so a reader that holds a version older
// than the oldest kept change starts again from the whole node list.
#pragma once

#include "coord/persistence.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tarnwick::coord {

class MapFeed {
public:
    // How many of the latest changes are kept.
    static constexpr std::size_t Kept = 1024;

    // Records a change of the range or of a node; it makes the next version.
    void add(Change change);
    std::uint64_t version() const { return version_; }
    // The changes after version `known`, oldest first; none when some of them
    // are no longer kept or `known` is not a version this feed has made.
    std::optional<std::vector<Change>> since(std::uint64_t known) const;

private:
    std::deque<Change> kept_;  // the changes that made versions version_ - kept_.size() + 1 .. version_
    std::uint64_t version_ = 0;
};

}  // namespace tarnwick::coord
