#include "coord/joined_entries.h"

namespace tarnwick::coord {

JoinedEntries::JoinedEntries(const NodeList& nodes) {
    std::size_t size = nodes.size();
    nodes.forEach([&](const NodeRecord& n) { size += n.mapEntry.size(); });
    text_.reserve(size);
    starts_.reserve(nodes.size() + 1);
    nodes.forEach([&](const NodeRecord& n) {
        if (!starts_.empty()) text_ += ',';
        starts_.push_back(text_.size());
        text_ += n.mapEntry;
    });
    // As if one more comma followed the last entry: an entry's end is the
    // next one's start less one.
    starts_.push_back(text_.size() + 1);
}

std::string_view JoinedEntries::entry(std::size_t i) const {
    return std::string_view(text_).substr(starts_[i], starts_[i + 1] - 1 - starts_[i]);
}

std::array<std::string_view, 2> JoinedEntries::without(std::size_t self) const {
    const std::string_view all = text_;
    const std::size_t last = starts_.size() - 2;
    if (self == last) {
        // Everything before it, less the comma that led to it.
        return {all.substr(0, self == 0 ? 0 : starts_[self] - 1), {}};
    }
    // Everything before it with its comma, then everything after the comma
    // that follows it.
    return {all.substr(0, starts_[self]), all.substr(starts_[self + 1])};
}

}  // namespace tarnwick::coord
