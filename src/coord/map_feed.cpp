/*
 * Numbers map changes and hands a reader the ones it has missed.
 */
#include "coord/map_feed.h"

namespace tarnwick::coord {

void MapFeed::add(Change change) {
    kept_.push_back(std::move(change));
    if (kept_.size() > Kept) kept_.pop_front();
    ++version_;
}

std::optional<std::vector<Change>> MapFeed::since(std::uint64_t known) const {
    // The first test keeps the unsigned subtraction from wrapping; known equal to version_ gives
    // an empty list.
    if (known > version_ || version_ - known > kept_.size()) return std::nullopt;
    return std::vector<Change>(kept_.end() - static_cast<std::ptrdiff_t>(version_ - known), kept_.end());
}

}  // namespace tarnwick::coord
