#include "coord/api/joined_entries.h"

namespace tarnwick::coord {

JoinedEntries::JoinedEntries(const std::vector<std::string>& entries) {
    std::size_t size = entries.size();
    for (const std::string& entry : entries) size += entry.size();
    text_.reserve(size);
    starts_.reserve(entries.size() + 1);
    for (const std::string& entry : entries) {
        if (!starts_.empty()) text_ += ',';
        starts_.push_back(text_.size());
        text_ += entry;
    }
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
