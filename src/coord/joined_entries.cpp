#include "coord/joined_entries.h"

namespace tarnwick::coord {

std::string_view JoinedEntries::entry(std::size_t i) const {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
    return std::string_view(text).substr(starts[i], end - starts[i]);
}

std::pair<std::string_view, std::string_view> JoinedEntries::others(std::size_t i) const {
    const std::string_view all = text;
    if (i == 0) return {starts.size() > 1 ? all.substr(starts[1]) : std::string_view(), {}};
    // Before the entry, without the comma in front of it; after it, from
    // the comma that follows it, if any.
    return {all.substr(0, starts[i] - 1), all.substr(starts[i] + entry(i).size())};
}

std::shared_ptr<const JoinedEntries> JoinedEntriesCache::of(const NodeList& nodes, std::uint64_t version) {
    std::lock_guard lock(mu_);
    if (newest_ && newest_->version == version) return newest_;
    auto made = std::make_shared<JoinedEntries>();
    made->version = version;
    made->text.reserve(nodes.mapBytes() + nodes.size());
    made->starts.reserve(nodes.size());
    nodes.forEach([&](const NodeRecord& n) {
        if (!made->starts.empty()) made->text += ',';
        made->starts.push_back(made->text.size());
        made->text += n.mapEntry;
    });
    // A slow caller with an older snapshot does not take the place of a newer one.
    if (!newest_ || newest_->version < version) newest_ = made;
    return made;
}

}  // namespace tarnwick::coord
