// Every node's network-map entry joined with commas into one text, shared by
// the answers of one map version. A node's map lists every entry but its own:
// at most two slices of the text, so an answer sends the entries from here
// instead of copying them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::coord {

class JoinedEntries {
public:
    explicit JoinedEntries(const std::vector<std::string>& entries);

    // Every entry, joined.
    std::string_view text() const { return text_; }
    // The entry of the node at position i.
    std::string_view entry(std::size_t i) const;
    // The entries of every node but the one at position self, in list order
    // and joined with commas, as two slices to send one after the other.
    std::array<std::string_view, 2> without(std::size_t self) const;

private:
    std::string text_;
    std::vector<std::size_t> starts_;  // where each entry begins, then text_.size() + 1
};

}  // namespace tarnwick::coord
