#include "coord/store.h"

#include "coord/errors.h"
#include "coord/range.h"
#include "coord/registration_input.h"
#include "coord/secrets.h"
#include "coord/state_file.h"
#include "events/records.h"
#include "seedhash/seeded_hash.h"

#include <chrono>
#include <future>

namespace tarnwick::coord {

namespace {

// Starts an operation that reports through a completion and waits for the
// report.
template <class R, class Start>
R waitFor(Start start) {
    std::promise<R> promise;
    auto future = promise.get_future();
    start([&promise](R result) { promise.set_value(std::move(result)); });
    return future.get();
}

}  // namespace

Store::Store(std::unique_ptr<Persistence> where) : where_(std::move(where)), index_(seedhash::newSeed()), mapEpoch_(seedhash::newSeed()) {}

errs::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir) {
    auto file = StateFile::open(dir);
    if (!file.ok()) return file.error();
    return Open(std::move(*file));
}

errs::Result<std::unique_ptr<Store>> Store::Open(std::unique_ptr<Persistence> where) {
    auto loaded = where->load();
    if (!loaded.ok()) return loaded.error();
    std::unique_ptr<Store> store(new Store(std::move(where)));
    {
        sync::Lock lock(store->mu_);
        store->loadLocked(std::move(*loaded));
    }
    store->saver_ = std::thread([s = store.get()] { s->saveLoop(); });
    return store;
}

Store::~Store() {
    {
        sync::Lock lock(mu_);
        stopping_ = true;
    }
    wake_.notify_one();
    saver_.join();
}

void Store::loadLocked(DiskState&& loaded) {
    cidr_ = std::move(loaded.CIDR);
    joinKey_ = std::move(loaded.JoinKey);
    nodes_ = NodeList::fromDisk(std::move(loaded.Nodes));
    index_.rebuild(nodes_);
}

// ---- saving

void Store::commitLocked(Change change, Done done) {
    queued_.changes.push_back(std::move(change));
    queued_.waiting.push_back(std::move(done));
    wake_.notify_one();
}

// Each save carries every change queued since the last one took its share,
// with the state as those changes left it; the mutex is released while the
// state is written. unsaved_ belongs to this thread alone.
//
// The callers that one save answers tend to come back together with their
// next changes, but not at the same instant: a save that started with the
// first of them would leave the rest to the save after, and the group would
// stay split in two. So a save first waits for as many changes as the last
// one carried, for at most a small share of the last save's time: a lone
// caller, or callers who do not come back, lose at most that share.
void Store::saveLoop() {
    constexpr int GatherShare = 8;  // waits at most 1/8 of the last save's time
    std::size_t lastCallers = 0;
    std::chrono::nanoseconds lastTook{0};
    sync::Lock lock(mu_);
    while (true) {
        wake_.wait(lock.native(), [this]() REQUIRES(mu_) { return stopping_ || !queued_.changes.empty(); });
        if (queued_.changes.empty()) return;
        wake_.wait_for(lock.native(), lastTook / GatherShare,
                       [&]() REQUIRES(mu_) { return stopping_ || queued_.waiting.size() >= lastCallers; });
        Queued batch = std::exchange(queued_, Queued{});
        const StateView state{cidr_, joinKey_, nodes_};
        lock.unlock();

        std::vector<Change> changes = std::exchange(unsaved_, {});
        changes.insert(changes.end(), std::make_move_iterator(batch.changes.begin()),
                       std::make_move_iterator(batch.changes.end()));
        const auto started = std::chrono::steady_clock::now();
        const errs::Error err = where_->save(changes, state);
        lastTook = std::chrono::steady_clock::now() - started;
        lastCallers = batch.waiting.size();
        countSave(changes.size(), err, lastTook);
        if (events::Sink* sink = events_.load(); sink && !err.ok()) sink->emit(events::saveFailed(err.message()));
        if (!err.ok()) unsaved_ = std::move(changes);
        for (Done& done : batch.waiting) done(err);

        lock.lock();
    }
}

// The node's key is the network's: it is the only one that admits nodes.
void Store::tellRegistered(const Node& node, bool joined, bool tokenReplaced) {
    events::Sink* sink = events_.load();
    if (!sink) return;
    if (joined) {
        sink->emit(events::nodeJoined(node.ID, node.Hostname, node.Address, "network"));
    } else {
        sink->emit(events::nodeReregistered(node.ID, node.Hostname, tokenReplaced));
    }
}

void Store::countSave(std::size_t changes, const errs::Error& err, std::chrono::nanoseconds took) {
    StoreStats* stats = stats_.load();
    if (!stats) return;
    stats->saves.add();
    stats->saveDuration.observe(took);
    stats->changesPerSave.observe(changes);
    if (!err.ok()) {
        stats->saveFailures.add();
    } else {
        if (const std::uint64_t bytes = where_->savedBytes()) stats->stateBytes.set(static_cast<std::int64_t>(bytes));
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        stats->lastSaveSuccess.set(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    }
    stats->lastSaveFailed.store(!err.ok(), std::memory_order_relaxed);
}

// ---- nodes in memory

std::optional<std::size_t> Store::indexLocked(std::string_view id) const { return index_.find(id, nodes_); }

AddressPool* Store::poolLocked(const ipv4::Prefix& prefix) {
    if (!pool_) {
        AddressPool& pool = pool_.emplace(prefix);
        nodes_.forEach([&pool](const NodeRecord& n) {
            if (auto addr = n.address.value()) pool.take(*addr);
        });
    }
    return &*pool_;
}

void Store::addNodeLocked(RecordPtr node) {
    if (pool_) {
        if (auto addr = node->address.value()) pool_->take(*addr);
    }
    nodes_.append(std::move(node));
    index_.add(nodes_, nodes_.size() - 1);
    ++mapVersion_;
}

void Store::updateNodeLocked(std::size_t position, RecordPtr node) {
    if (node->mapEntry != nodes_[position].mapEntry) ++mapVersion_;
    nodes_.replace(position, std::move(node));
}

// ---- address range

errs::Error Store::SetRange(std::string_view cidr) {
    return waitFor<errs::Error>([&](Done done) { SetRange(cidr, std::move(done)); });
}

void Store::SetRange(std::string_view cidr, Done done) {
    auto prefix = normalizePrefix(cidr);
    if (!prefix.ok()) return done(prefix.error());

    sync::Lock lock(mu_);
    std::string canonical = ipv4::formatPrefix(*prefix);
    if (!cidr_.empty() && canonical != cidr_ && !nodes_.empty()) {
        lock.unlock();
        return done(errs::Error::of(ErrRangeInUse));
    }
    if (canonical != cidr_) {
        cidr_ = canonical;
        pool_.reset();
        ++mapVersion_;
    }
    commitLocked(RangeSet{std::move(canonical)}, std::move(done));
}

RangeInfo Store::Range() {
    sync::Lock lock(mu_);
    if (cidr_.empty()) return {};
    auto used = static_cast<std::int64_t>(nodes_.size());
    // A stored text that is not an IPv4 prefix (only an edited file holds one)
    // offers no free addresses.
    std::int64_t usable = 0;
    if (auto prefix = ipv4::parsePrefix(cidr_)) usable = usableCount(prefix->bits);
    return RangeInfo{cidr_, used, std::max<std::int64_t>(usable - used, 0), true};
}

// ---- join key and node secrets

errs::Result<std::string> Store::EnsureJoinKey(const std::string& override) {
    using Answer = errs::Result<std::string>;
    return waitFor<Answer>([&](std::function<void(Answer)> done) {
        sync::Lock lock(mu_);
        if (override.empty() && !joinKey_.empty()) {
            std::string kept = joinKey_;
            lock.unlock();
            return done(std::move(kept));
        }
        std::string key = override;
        if (key.empty()) {
            auto made = newJoinKey();
            if (!made.ok()) {
                lock.unlock();
                return done(made.error());
            }
            key = std::move(*made);
        }
        joinKey_ = key;
        commitLocked(KeySet{key}, [key, done = std::move(done)](errs::Error err) {
            if (!err.ok()) return done(std::move(err));
            done(key);
        });
    });
}

std::string Store::JoinKey() {
    sync::Lock lock(mu_);
    return joinKey_;
}

errs::Result<std::string> Store::RotateJoinKey() {
    auto key = newJoinKey();
    if (!key.ok()) return key.error();
    errs::Error err = waitFor<errs::Error>([&](Done done) {
        sync::Lock lock(mu_);
        joinKey_ = *key;
        commitLocked(KeySet{*key}, std::move(done));
    });
    if (!err.ok()) return err;
    return std::move(*key);
}

bool Store::CheckJoinKey(std::string_view key) {
    sync::Lock lock(mu_);
    return secretEqual(joinKey_, key);
}

bool Store::Authorize(std::string_view nodeID, std::string_view token) {
    sync::Lock lock(mu_);
    const std::optional<std::size_t> i = indexLocked(nodeID);
    return i && nodes_[*i].token.secretEquals(token);
}

bool Store::AuthorizeProof(std::string_view nodeID, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> mac) {
    sync::Lock lock(mu_);
    const std::optional<std::size_t> i = indexLocked(nodeID);
    return i && nodes_[*i].token.withText(
                         [&](std::string_view token) { return macMatches(token, message, mac); });
}

// ---- node registry

errs::Result<Node> Store::Register(std::string_view pub, std::string_view hostname, std::string_view token) {
    return waitFor<errs::Result<Node>>(
        [&](DoneWithNode done) { Register(pub, hostname, token, std::move(done)); });
}

void Store::Register(std::string_view pub, std::string_view hostname, std::string_view token, DoneWithNode done) {
    auto canon = canonicalKey(pub);
    if (!canon.ok()) return done(canon.error());
    const PublicKey key = PublicKey::fromText(*canon);
    std::string name = cleanHostname(hostname);

    sync::Lock lock(mu_);
    auto made = registerLocked(key, std::move(name), token);
    if (!made.ok()) {
        lock.unlock();
        return done(made.error());
    }
    RecordPtr node = made->node;
    // Told before the change can be saved and answered: nobody holds the new
    // token yet, so what the watcher ends can only belong to the old one.
    if (made->tokenReplaced && tokenWatcher_) tokenWatcher_(node->id.text());
    const bool joined = std::holds_alternative<NodeAdded>(made->change);
    const bool tokenReplaced = made->tokenReplaced;
    commitLocked(std::move(made->change),
                 [this, node, joined, tokenReplaced, done = std::move(done)](errs::Error err) {
                     if (!err.ok()) return done(std::move(err));
                     Node saved = node->toNode();
                     tellRegistered(saved, joined, tokenReplaced);
                     done(std::move(saved));
                 });
}

void Store::WatchTokens(TokenWatcher replaced) {
    sync::Lock lock(mu_);
    tokenWatcher_ = std::move(replaced);
}

errs::Result<Store::Registration> Store::registerLocked(const PublicKey& key, std::string name,
                                                        std::string_view token) {
    if (cidr_.empty()) return errs::Error::of(ErrNoRange);
    auto prefix = ipv4::parsePrefix(cidr_);
    if (!prefix) return errs::Error::of(ErrNoRange).wrap("%w: the stored range is not an IPv4 prefix");

    if (const std::optional<std::size_t> known = index_.findKey(*key.bytes(), nodes_)) {
        const std::size_t position = *known;
        const NodeRecord& current = nodes_[position];
        // Only the holder of the node's token keeps it: anyone else who knows
        // the public key (every node sees every key) gets a token of its own,
        // and the one it could have taken over stops working.
        const bool keeps = current.token.secretEquals(token);
        RecordPtr node;
        if (keeps) {
            node = current.withHostname(std::move(name));
        } else {
            auto fresh = newToken();
            if (!fresh.ok()) return fresh.error();
            node = current.withHostnameAndToken(std::move(name), NodeToken::fromText(*fresh));
        }
        updateNodeLocked(position, node);
        return Registration{NodeUpdated{node, position}, node, !keeps};
    }
    auto addr = poolLocked(*prefix)->lowestFree();
    if (!addr.ok()) return addr.error();
    auto secrets = newSecrets();
    if (!secrets.ok()) return secrets.error();
    RecordPtr node = NodeRecord::make(NodeID::fromText(secrets->id), NodeToken::fromText(secrets->token),
                                      std::move(name), key, NodeAddress::of(*addr), "", {});
    const std::size_t position = nodes_.size();
    addNodeLocked(node);
    return Registration{NodeAdded{node, position}, node, false};
}

errs::Error Store::SetEndpoints(std::string_view nodeID, std::string_view token, std::string_view publicEndpoint,
                                const std::vector<std::string>& local) {
    return waitFor<errs::Error>(
        [&](Done done) { SetEndpoints(nodeID, token, publicEndpoint, local, std::move(done)); });
}

void Store::SetEndpoints(std::string_view nodeID, std::string_view token, std::string_view publicEndpoint,
                         const std::vector<std::string>& local, Done done) {
    sync::Lock lock(mu_);
    const std::optional<std::size_t> i = indexLocked(nodeID);
    if (!i || !nodes_[*i].token.secretEquals(token)) {
        lock.unlock();
        return done(errs::Error::of(ErrUnauthorized));
    }
    const std::size_t position = *i;
    // A fresh list: snapshots handed out earlier keep theirs.
    RecordPtr node = nodes_[position].withEndpoints(publicEndpoint, local);
    updateNodeLocked(position, node);
    commitLocked(NodeUpdated{std::move(node), position}, std::move(done));
}

errs::Result<NetmapView> Store::Netmap(std::string_view nodeID, std::string_view token) {
    auto texts = mapSnapshot(nodeID, token);
    if (!texts.ok()) return texts.error();
    // The snapshots are made from the list taken under the mutex, after
    // releasing it.
    NetmapView view;
    view.self = texts->nodes[texts->self].toNode();
    view.peers.reserve(texts->nodes.size() - 1);
    std::size_t position = 0;
    texts->nodes.forEach([&](const NodeRecord& n) {
        if (position++ != texts->self) view.peers.push_back(n.toNode());
    });
    view.cidr = std::move(texts->cidr);
    return view;
}

errs::Result<NetmapEntries> Store::NetmapTexts(std::string_view nodeID, std::string_view token) {
    auto map = mapSnapshot(nodeID, token);
    if (!map.ok()) return map.error();
    return NetmapEntries{std::move(map->cidr), joinedEntries(map->nodes, map->version), map->self, mapEpoch_,
                         map->version};
}

errs::Result<Store::MapSnapshot> Store::mapSnapshot(std::string_view nodeID, std::string_view token) {
    sync::Lock lock(mu_);
    const std::optional<std::size_t> self = indexLocked(nodeID);
    if (!self || !nodes_[*self].token.secretEquals(token)) return errs::Error::of(ErrUnauthorized);
    return MapSnapshot{cidr_, nodes_, *self, mapVersion_};
}

std::shared_ptr<const JoinedEntries> Store::joinedEntries(const NodeList& nodes, std::uint64_t version) {
    sync::Lock lock(joinedMu_);
    if (joined_ && joinedVersion_ == version) return joined_;
    auto made = std::make_shared<const JoinedEntries>(nodes);
    // A caller holding an older version than the one kept gets its own.
    if (!joined_ || joinedVersion_ < version) {
        joined_ = made;
        joinedVersion_ = version;
    }
    return made;
}

// ---- operator's view and actions

std::vector<Node> Store::Nodes() {
    NodeList nodes;
    {
        sync::Lock lock(mu_);
        nodes = nodes_;
    }
    std::vector<Node> out;
    out.reserve(nodes.size());
    nodes.forEach([&](const NodeRecord& n) { out.push_back(n.toNode()); });
    return out;
}

errs::Error Store::RemoveNode(std::string_view nodeID) {
    return waitFor<errs::Error>([&](Done done) {
        sync::Lock lock(mu_);
        const std::optional<std::size_t> i = indexLocked(nodeID);
        if (!i) {
            lock.unlock();
            return done(errs::Error::of(ErrNoNode).wrap("no node ID %s", nodeID));
        }
        const std::size_t position = *i;
        RecordPtr node = nodes_.at(position);
        nodes_.remove(position);
        index_.rebuild(nodes_);
        pool_.reset();  // remade without the node's address when next needed
        ++mapVersion_;
        commitLocked(NodeRemoved{std::move(node), position}, std::move(done));
    });
}

}  // namespace tarnwick::coord
