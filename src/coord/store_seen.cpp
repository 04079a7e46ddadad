// The store's last-seen times: moved on as nodes are seen, saved along with
// other changes, and the nodes not seen for a while found and removed.
#include "coord/completion_wait.h"
#include "coord/store.h"

namespace tarnwick::coord {

void Store::SeenEvery(std::chrono::seconds step) {
    sync::Lock lock(mu_);
    seenStep_ = step;
}

// The new record takes the node's place without a change of the map: the
// map shows no last-seen time. Saved, it is an update of the node.
void Store::seenLocked(std::size_t position) {
    const std::int64_t now = secondsOf(clock_());
    const NodeRecord& node = nodes_[position];
    if (node.lastSeen != 0 && now - node.lastSeen < seenStep_.count()) return;
    RecordPtr seen = node.withLastSeen(now);
    nodes_.replace(position, seen);
    commitLaterLocked(NodeUpdated{std::move(seen), position});
}

std::vector<std::size_t> Store::unseenLocked(WallClock::time_point since, Unseen which) const {
    const std::int64_t cutoff = secondsOf(since);
    const std::int64_t opened = openedAt_;
    std::vector<std::size_t> found;
    std::size_t position = 0;
    nodes_.forEach([&](const NodeRecord& n) {
        const std::int64_t seen = n.lastSeen != 0 ? n.lastSeen : opened;
        if (seen < cutoff && (which == Unseen::AnyNode || n.origin.ephemeral)) found.push_back(position);
        ++position;
    });
    return found;
}

std::vector<RecordPtr> Store::UnseenSince(WallClock::time_point since, Unseen which) {
    sync::Lock lock(mu_);
    std::vector<RecordPtr> nodes;
    for (const std::size_t position : unseenLocked(since, which)) nodes.push_back(nodes_.at(position));
    return nodes;
}

Store::Removed Store::RemoveUnseen(WallClock::time_point since, Unseen which) {
    Removed removed;
    removed.saved = waitFor<errs::Error>([&](Done done) {
        sync::Lock lock(mu_);
        const std::vector<std::size_t> positions = unseenLocked(since, which);
        if (positions.empty()) {
            lock.unlock();
            return done({});
        }
        for (const std::size_t position : positions) removed.nodes.push_back(nodes_.at(position));
        commitLocked(removeLocked(positions), std::move(done));
    });
    return removed;
}

}  // namespace tarnwick::coord
