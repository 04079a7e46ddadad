#include "coord/store.h"

#include "coord/completion_wait.h"
#include "coord/errors.h"
#include "coord/range.h"
#include "coord/registration_input.h"
#include "coord/secrets.h"
#include "coord/state_file.h"
#include "events/records.h"
#include "seedhash/seeded_hash.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace tarnwick::coord {

Store::Store(std::unique_ptr<Persistence> where) : where_(std::move(where)), index_(seedhash::newSeed()) {}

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

void Store::loadLocked(StateView&& loaded) {
    cidr_ = std::move(loaded.cidr);
    joinKey_ = std::move(loaded.joinKey);
    joinKeyDisabled_ = loaded.joinKeyDisabled;
    joinKeys_ = std::move(loaded.joinKeys);
    adminTokens_ = std::move(loaded.adminTokens);
    nodes_ = std::move(loaded.nodes);
    index_.rebuild(nodes_);
    openedAt_ = secondsOf(clock_());
}

// ---- saving

void Store::commitLocked(Change change, Done done) {
    queued_.changes.push_back(std::move(change));
    queued_.waiting.push_back(std::move(done));
    wake_.notify_one();
}

void Store::commitLocked(std::vector<Change> changes, Done done) {
    for (Change& change : changes) queued_.changes.push_back(std::move(change));
    queued_.waiting.push_back(std::move(done));
    wake_.notify_one();
}

void Store::commitLaterLocked(Change change) {
    queued_.changes.push_back(std::move(change));
    // Starts the saving thread's wait for company, once.
    if (queued_.changes.size() == 1) wake_.notify_one();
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
//
// Changes that nobody waits for (last-seen times) wait for one that somebody
// does, or for SeenSaveDelay: a storm of nodes being seen adds to the saves
// that happen anyway instead of making saves of its own.
void Store::saveLoop() {
    constexpr int GatherShare = 8;  // waits at most 1/8 of the last save's time
    std::size_t lastCallers = 0;
    std::chrono::nanoseconds lastTook{0};
    sync::Lock lock(mu_);
    while (true) {
        wake_.wait(lock.native(), [this]() REQUIRES(mu_) { return stopping_ || !queued_.changes.empty(); });
        if (queued_.changes.empty()) return;
        wake_.wait_for(lock.native(), SeenSaveDelay,
                       [this]() REQUIRES(mu_) { return stopping_ || !queued_.waiting.empty(); });
        wake_.wait_for(lock.native(), lastTook / GatherShare,
                       [&]() REQUIRES(mu_) { return stopping_ || queued_.waiting.size() >= lastCallers; });
        Queued batch = std::exchange(queued_, Queued{});
        const StateView state{cidr_, joinKey_, nodes_, joinKeyDisabled_, joinKeys_, adminTokens_};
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
void Store::tellRegistered(const NodeRecord& node, const Registered& told) {
    events::Sink* sink = events_.load();
    if (!sink) return;
    if (told.joined) {
        sink->emit(events::nodeJoined(node.id.text(), node.hostname, node.address.text(), told.keyID));
    } else {
        sink->emit(events::nodeReregistered(node.id.text(), node.hostname, told.tokenReplaced));
    }
    if (told.keySpent) sink->emit(events::keySpent(told.keyID));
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

std::optional<std::size_t> Store::positionLocked(const AuthorizedNode& node) const {
    const std::optional<std::size_t> i = indexLocked(node.record_->id.text());
    if (!i || !(nodes_[*i].token == node.record_->token)) return std::nullopt;
    return i;
}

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
    mapChangedLocked(NodeAdded{node, nodes_.size()});
    nodes_.append(std::move(node));
    index_.add(nodes_, nodes_.size() - 1);
}

void Store::updateNodeLocked(std::size_t position, RecordPtr node) {
    mapChangedLocked(NodeUpdated{node, position});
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
        mapChangedLocked(RangeSet{canonical});
    }
    commitLocked(RangeSet{std::move(canonical)}, std::move(done));
}

std::optional<RangeInfo> Store::Range() {
    sync::Lock lock(mu_);
    if (cidr_.empty()) return std::nullopt;
    auto used = static_cast<std::int64_t>(nodes_.size());
    // A stored text that is not an IPv4 prefix (only an edited file holds one)
    // offers no free addresses.
    std::int64_t usable = 0;
    if (auto prefix = ipv4::parsePrefix(cidr_)) usable = usableCount(prefix->bits);
    return RangeInfo{cidr_, used, std::max<std::int64_t>(usable - used, 0)};
}

// ---- join key and node secrets

errs::Result<std::string> Store::EnsureJoinKey(const std::string& override) {
    using Answer = errs::Result<std::string>;
    return waitFor<Answer>([&](std::function<void(Answer)> done) {
        sync::Lock lock(mu_);
        if ((joinKeyDisabled_ || override.empty()) && !joinKey_.empty()) {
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
        commitLocked(KeySet{key, joinKeyDisabled_}, [key, done = std::move(done)](errs::Error err) {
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
        joinKeyDisabled_ = false;
        commitLocked(KeySet{*key, false}, std::move(done));
    });
    if (!err.ok()) return err;
    return std::move(*key);
}

bool Store::CheckJoinKey(std::string_view key) {
    sync::Lock lock(mu_);
    return admitterLocked(key).ok();
}

std::optional<AuthorizedNode> Store::Authorize(const NodeCredentials& presented) {
    sync::Lock lock(mu_);
    const std::optional<std::size_t> i = indexLocked(presented.nodeID);
    if (!i || !nodes_[*i].token.secretEquals(presented.token)) return std::nullopt;
    seenLocked(*i);
    return AuthorizedNode(nodes_.at(*i));
}

bool Store::AuthorizeProof(std::string_view nodeID, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> mac) {
    sync::Lock lock(mu_);
    const std::optional<std::size_t> i = indexLocked(nodeID);
    const bool passes = i && nodes_[*i].token.withText(
                                     [&](std::string_view token) { return macMatches(token, message, mac); });
    if (passes) seenLocked(*i);
    return passes;
}

// ---- node registry

errs::Result<RecordPtr> Store::Register(const Registration& request) {
    return waitFor<errs::Result<RecordPtr>>([&](DoneWithNode done) { Register(request, std::move(done)); });
}

void Store::Register(const Registration& request, DoneWithNode done) {
    registerNode(request, nullptr, std::move(done));
}

errs::Result<RecordPtr> Store::Join(const Registration& request, std::string_view joinKey) {
    return waitFor<errs::Result<RecordPtr>>([&](DoneWithNode done) { Join(request, joinKey, std::move(done)); });
}

void Store::Join(const Registration& request, std::string_view joinKey, DoneWithNode done) {
    registerNode(request, &joinKey, std::move(done));
}

// Without joinKey the caller has admitted the node itself.
void Store::registerNode(const Registration& request, const std::string_view* joinKey, DoneWithNode done) {
    auto canon = canonicalKey(request.publicKey);
    if (!canon.ok()) return done(canon.error());
    const PublicKey key = PublicKey::fromText(*canon);
    std::string name = cleanHostname(request.hostname);

    sync::Lock lock(mu_);
    std::optional<std::size_t> admitting;
    if (joinKey) {
        auto admitter = admitterLocked(*joinKey);
        if (!admitter.ok()) {
            lock.unlock();
            return done(admitter.error());
        }
        admitting = *admitter;
    }
    auto made = registerLocked(key, std::move(name), request.token, admitting);
    if (!made.ok()) {
        lock.unlock();
        return done(made.error());
    }
    RecordPtr node = made->node;
    // Told before the change can be saved and answered: nobody holds the new
    // token yet, so what the watcher ends can only belong to the old one.
    if (made->tokenReplaced && tokenWatcher_) tokenWatcher_(node->id.text());
    Registered told{std::holds_alternative<NodeAdded>(made->change), made->tokenReplaced, "network", false};
    if (made->keyUsed) {
        const DiskJoinKey& key = made->keyUsed->key;
        told.keyID = key.ID;
        told.keySpent = !key.Reusable && key.UsesLeft == 0;
    }
    std::vector<Change> changes{std::move(made->change)};
    if (made->keyUsed) changes.push_back(std::move(*made->keyUsed));
    commitLocked(std::move(changes), [this, node, told, done = std::move(done)](errs::Error err) {
        if (!err.ok()) return done(std::move(err));
        tellRegistered(*node, told);
        done(std::move(node));
    });
}

void Store::WatchTokens(TokenWatcher replaced) {
    sync::Lock lock(mu_);
    tokenWatcher_ = std::move(replaced);
}

errs::Result<Store::RegistrationOutcome> Store::registerLocked(const PublicKey& key, std::string name,
                                                               std::string_view token,
                                                               std::optional<std::size_t> admitting) {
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
        const std::int64_t now = secondsOf(clock_());
        RecordPtr node;
        if (keeps) {
            node = current.withHostname(std::move(name), now);
        } else {
            auto fresh = newToken();
            if (!fresh.ok()) return fresh.error();
            node = current.withHostnameAndToken(std::move(name), NodeToken::fromText(*fresh), now);
        }
        updateNodeLocked(position, node);
        return RegistrationOutcome{NodeUpdated{node, position}, node, !keeps, std::nullopt};
    }
    const WallClock::time_point now = clock_();
    if (admitting && stateOf(joinKeys_[*admitting], now) != JoinKeyState::Valid) {
        return errs::Error::of(ErrJoinKeyRefused);
    }
    auto addr = poolLocked(*prefix)->lowestFree();
    if (!addr.ok()) return addr.error();
    auto secrets = newSecrets();
    if (!secrets.ok()) return secrets.error();
    NodeOrigin origin;
    if (admitting) origin = {joinKeys_[*admitting].ID, joinKeys_[*admitting].Ephemeral};
    RecordPtr node = NodeRecord::make(NodeID::fromText(secrets->id), NodeToken::fromText(secrets->token),
                                      std::move(name), key, NodeAddress::of(*addr), "", {}, std::move(origin),
                                      secondsOf(now));
    const std::size_t position = nodes_.size();
    addNodeLocked(node);
    std::optional<JoinKeySaved> keyUsed;
    if (admitting) {
        DiskJoinKey& k = joinKeys_[*admitting];
        if (!k.Reusable) --k.UsesLeft;
        ++k.Admitted;
        keyUsed = JoinKeySaved{k};
    }
    return RegistrationOutcome{NodeAdded{node, position}, node, false, std::move(keyUsed)};
}

errs::Error Store::SetEndpoints(const AuthorizedNode& node, std::string_view publicEndpoint,
                                const std::vector<std::string>& local) {
    return waitFor<errs::Error>([&](Done done) { SetEndpoints(node, publicEndpoint, local, std::move(done)); });
}

void Store::SetEndpoints(const AuthorizedNode& authorized, std::string_view publicEndpoint,
                         const std::vector<std::string>& local, Done done) {
    sync::Lock lock(mu_);
    const std::optional<std::size_t> i = positionLocked(authorized);
    if (!i) {
        lock.unlock();
        return done(errs::Error::of(ErrUnauthorized));
    }
    const std::size_t position = *i;
    // A fresh list: snapshots handed out earlier keep theirs.
    RecordPtr node = nodes_[position].withEndpoints(publicEndpoint, local);
    updateNodeLocked(position, node);
    commitLocked(NodeUpdated{std::move(node), position}, std::move(done));
}

// The list is taken under the mutex; copying it shares its records and
// chunks.
errs::Result<MapUpdate> Store::Netmap(const AuthorizedNode& node, std::optional<std::uint64_t> known) {
    sync::Lock lock(mu_);
    const std::optional<std::size_t> self = positionLocked(node);
    if (!self) return errs::Error::of(ErrUnauthorized);
    return mapUpdateLocked(*self, known);
}

MapUpdate Store::MapSince(std::optional<std::uint64_t> known) {
    sync::Lock lock(mu_);
    return mapUpdateLocked(0, known);
}

MapUpdate Store::mapUpdateLocked(std::size_t self, std::optional<std::uint64_t> known) {
    MapUpdate update{cidr_, feed_.version(), self, std::nullopt, {}};
    if (known) update.changes = feed_.since(*known);
    if (!update.changes) update.nodes = nodes_;
    return update;
}

void Store::WatchMap(MapWatcher changed) {
    sync::Lock lock(mu_);
    mapWatcher_ = std::move(changed);
}

void Store::mapChangedLocked(Change change) {
    feed_.add(std::move(change));
    if (mapWatcher_) mapWatcher_();
}

// ---- operator's view and actions

NodeList Store::Nodes() {
    sync::Lock lock(mu_);
    return nodes_;
}

errs::Error Store::RemoveNode(std::string_view nodeID) {
    return waitFor<errs::Error>([&](Done done) {
        sync::Lock lock(mu_);
        const std::optional<std::size_t> i = indexLocked(nodeID);
        if (!i) {
            lock.unlock();
            return done(errs::Error::of(ErrNoNode).wrap("no node ID %s", nodeID));
        }
        commitLocked(removeLocked({*i}), std::move(done));
    });
}

// The nodes go from the highest position down, so that each removal's
// position holds for the changes before it; the index and the pool are
// remade once for all.
std::vector<Change> Store::removeLocked(std::vector<std::size_t> positions) {
    std::sort(positions.begin(), positions.end(), std::greater<>());
    std::vector<Change> changes;
    changes.reserve(positions.size());
    for (const std::size_t position : positions) {
        RecordPtr node = nodes_.at(position);
        nodes_.remove(position);
        mapChangedLocked(NodeRemoved{node, position});
        changes.push_back(NodeRemoved{std::move(node), position});
    }
    index_.rebuild(nodes_);
    pool_.reset();  // remade without the nodes' addresses when next needed
    return changes;
}

}  // namespace tarnwick::coord
