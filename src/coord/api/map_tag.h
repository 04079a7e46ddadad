// The tag that names the bytes of one node's network map (its ETag): the
// run's epoch, the version of the map's texts and the node's place in the
// list, as "EPOCH-VERSION-PLACE" in hexadecimal between double quotes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::coord {

struct MapTag {
    std::uint64_t epoch = 0;
    std::uint64_t version = 0;
    std::size_t self = 0;

    std::string text() const;
    // A tag as text() writes it, with or without its quotes and a weak
    // marker ("W/"); nothing for any other text.
    static std::optional<MapTag> fromText(std::string_view text);
};

}  // namespace tarnwick::coord
