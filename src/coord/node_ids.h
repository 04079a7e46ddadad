// The registered nodes' IDs in list order, packed for the walk that finds a
// node by its ID.
#pragma once

#include "coord/state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace coord {

// A Node ID in its usual form, 32 lowercase hexadecimal digits, packs into 16
// bytes: the walk over 100,000 IDs then reads 1.7 MB of consecutive memory
// instead of visiting every node record and the text that each keeps
// elsewhere on the heap. An ID in any other form (only an edited state file
// holds one) is compared as text. A lookup still walks the IDs in list order
// and gives the first that equals the searched text byte for byte.
class NodeIDs {
public:
    void assign(const std::vector<nodeDisk>& nodes);
    void append(std::string_view id);

    // The position of the first node whose ID equals id, or -1. nodes is the
    // list these IDs were taken from.
    long find(std::string_view id, const std::vector<nodeDisk>& nodes) const;

private:
    using Bytes = std::array<std::uint8_t, 16>;
    struct Entry {
        Bytes bytes;  // the ID's value, when isHex
        bool isHex;   // false: the ID has another form, compared as text
    };

    static std::optional<Bytes> pack(std::string_view id);

    std::vector<Entry> entries_;
};

}  // namespace coord
