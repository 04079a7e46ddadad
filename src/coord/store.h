// The coordination store: the address range, the join key and the registered
// nodes, kept in memory behind one mutex and made durable through a
// Persistence (the state file unless told otherwise) after every change.
//
// Every public operation takes the mutex itself, holds it only while it
// reads or changes memory, and releases it on every way out; operations named
// ...Locked require the caller to hold it. The mutex is not re-entrant and no
// public operation calls another.
//
// Saving. An operation that changes the state changes memory under the mutex
// and hands the change to the store's saving thread, which saves the state
// without holding the mutex. Changes made while a save is under way are
// carried together by the next save (group commit), so saves reach stable
// storage in the order of the changes. Each changing operation comes in two
// forms: one that takes a completion, called once the save that carries the
// change has finished (on the saving thread, or at once on the caller's
// thread when the operation fails before changing anything), and one that
// waits for that moment and returns its result. A failed save is reported to
// every caller whose change it carried, and the changes stay in memory: later
// operations see them and the next save carries them again. Reading
// operations never wait for a save.
#pragma once

#include "coord/address_pool.h"
#include "coord/joined_entries.h"
#include "coord/node_index.h"
#include "coord/node_list.h"
#include "coord/persistence.h"
#include "coord/state.h"
#include "coord/store_stats.h"
#include "errs/error.h"
#include "events/sink.h"
#include "sync/mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::coord {

struct RangeInfo {
    std::string cidr;
    std::int64_t used = 0;
    std::int64_t free = 0;
    bool ok = false;  // false when no range is configured
};

struct NetmapView {
    Node self;
    std::vector<Node> peers;  // every other node, in registration order
    std::string cidr;
};

// What a network map is made of, as ready texts: the range text and every
// node's map entry, the asking node's among them.
struct NetmapEntries {
    std::string cidr;
    std::shared_ptr<const JoinedEntries> joined;  // every node's entry, shared by every answer of this version
    std::size_t self = 0;  // the asking node's position
    // Changes whenever the range text or any node's entry changes, and
    // differs between two stores: with self, it names the bytes of a map.
    std::uint64_t epoch = 0;
    std::uint64_t version = 0;
};

class Store {
public:
    // Called once the change is on stable storage, or with the reason why not.
    using Done = std::function<void(errs::Error)>;
    using DoneWithNode = std::function<void(errs::Result<Node>)>;

    // Opens the store in dir, creating the directory (0700) when missing.
    // A missing state.json gives an empty state; nothing is written.
    static errs::Result<std::unique_ptr<Store>> Open(const std::string& dir);
    // Opens the store over another place for its state.
    static errs::Result<std::unique_ptr<Store>> Open(std::unique_ptr<Persistence> where);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // Finishes the saves of the changes made so far.
    ~Store();

    // Address range.
    errs::Error SetRange(std::string_view cidr) EXCLUDES(mu_);
    void SetRange(std::string_view cidr, Done done) EXCLUDES(mu_);
    RangeInfo Range() EXCLUDES(mu_);

    // Join key and node secrets.
    errs::Result<std::string> EnsureJoinKey(const std::string& override) EXCLUDES(mu_);
    bool CheckJoinKey(std::string_view key) EXCLUDES(mu_);
    bool Authorize(std::string_view nodeID, std::string_view token) EXCLUDES(mu_);
    // Whether mac is the HMAC-SHA-256 of message keyed by the current token
    // of the node nodeID: a proof that the sender holds the token, checked
    // without the token leaving the store.
    bool AuthorizeProof(std::string_view nodeID, std::span<const std::uint8_t> message,
                        std::span<const std::uint8_t> mac) EXCLUDES(mu_);

    // Node registry.
    // Registers the node of public key pub, or recognises the node already
    // registered under it. A registered node that presents its current token
    // as `token` keeps it; without it, or with any other text, the node keeps
    // its ID and address but gets a new token, and the old one passes no check
    // from then on. Either way its host name becomes `hostname`.
    errs::Result<Node> Register(std::string_view pub, std::string_view hostname, std::string_view token = {})
        EXCLUDES(mu_);
    void Register(std::string_view pub, std::string_view hostname, std::string_view token, DoneWithNode done)
        EXCLUDES(mu_);
    // Called with a node's ID each time a registration replaces its token,
    // once the new token is in force in memory and before the change is saved
    // or answered. It runs under the store's mutex: it must be quick and must
    // not call the store.
    using TokenWatcher = std::function<void(std::string_view nodeID)>;
    // Sets the one watcher, replacing any earlier one.
    void WatchTokens(TokenWatcher replaced) EXCLUDES(mu_);
    errs::Error SetEndpoints(std::string_view nodeID, std::string_view token, std::string_view publicEndpoint,
                             const std::vector<std::string>& local) EXCLUDES(mu_);
    void SetEndpoints(std::string_view nodeID, std::string_view token, std::string_view publicEndpoint,
                      const std::vector<std::string>& local, Done done) EXCLUDES(mu_);
    errs::Result<NetmapView> Netmap(std::string_view nodeID, std::string_view token) EXCLUDES(mu_);
    errs::Result<NetmapEntries> NetmapTexts(std::string_view nodeID, std::string_view token) EXCLUDES(mu_);

    // Operator's view and actions.
    // Every node, in registration order.
    std::vector<Node> Nodes() EXCLUDES(mu_);
    // Removes the node whose ID is nodeID byte for byte: its token no longer
    // passes, its address is free again, and its public key may register
    // anew as a new node. ErrNoNode ("no node ID ...") when there is none.
    // A failed save is reported; the node stays removed in memory.
    errs::Error RemoveNode(std::string_view nodeID) EXCLUDES(mu_);
    // The join key in force; empty when none is set yet.
    std::string JoinKey() EXCLUDES(mu_);
    // Replaces the join key by a new generated one and gives it. A failed
    // save is reported; the new key stays in force in memory.
    errs::Result<std::string> RotateJoinKey() EXCLUDES(mu_);

    // Counts saves into stats from now on. stats must outlive the store.
    void CountInto(StoreStats* stats) { stats_.store(stats); }
    // Tells sink of every node that joins or registers again once the change
    // is saved, and of every save that fails; none: nobody is told. sink
    // must outlive the store, or be withdrawn before it goes.
    void TellEvents(events::Sink* sink) { events_.store(sink); }

private:
    explicit Store(std::unique_ptr<Persistence> where);

    void loadLocked(DiskState&& loaded) REQUIRES(mu_);
    std::optional<std::size_t> indexLocked(std::string_view id) const REQUIRES(mu_);
    // What the asking node's map is made from, taken under the mutex.
    struct MapSnapshot {
        std::string cidr;
        NodeList nodes;
        std::size_t self = 0;  // the asking node's position
        std::uint64_t version = 0;
    };
    // The snapshot for the node, or ErrUnauthorized.
    errs::Result<MapSnapshot> mapSnapshot(std::string_view nodeID, std::string_view token) EXCLUDES(mu_);
    // The joined entries of nodes at map version `version`: made once per
    // version and kept for the answers that follow.
    std::shared_ptr<const JoinedEntries> joinedEntries(const NodeList& nodes, std::uint64_t version)
        EXCLUDES(joinedMu_);
    // The pool of the stored range, made when first needed.
    AddressPool* poolLocked(const ipv4::Prefix& prefix) REQUIRES(mu_);
    void addNodeLocked(RecordPtr node) REQUIRES(mu_);
    void updateNodeLocked(std::size_t position, RecordPtr node) REQUIRES(mu_);
    // Registers pub, or renames its node and gives it a new token unless
    // `token` is its current one, in memory: the change to save.
    struct Registration {
        Change change;
        RecordPtr node;  // the node as registered
        bool tokenReplaced = false;
    };
    errs::Result<Registration> registerLocked(const PublicKey& key, std::string name, std::string_view token)
        REQUIRES(mu_);
    // Queues the change for the next save; done is called when it finishes.
    void commitLocked(Change change, Done done) REQUIRES(mu_);

    // The saving thread: takes what was queued, saves it, reports.
    void saveLoop() EXCLUDES(mu_);
    // Tells the events sink, if any, of a saved registration.
    void tellRegistered(const Node& node, bool joined, bool tokenReplaced);
    // Counts one save, when counting is on.
    void countSave(std::size_t changes, const errs::Error& err, std::chrono::nanoseconds took);

    sync::Mutex mu_;
    const std::unique_ptr<Persistence> where_;

    // The state.
    std::string cidr_ GUARDED_BY(mu_);
    std::string joinKey_ GUARDED_BY(mu_);
    NodeList nodes_ GUARDED_BY(mu_);
    NodeIndex index_ GUARDED_BY(mu_);
    std::optional<AddressPool> pool_ GUARDED_BY(mu_);  // for cidr_; reset when it changes
    TokenWatcher tokenWatcher_ GUARDED_BY(mu_);
    // Unpredictable and different for every store: it tells the names of
    // network maps from a store before a restart apart from those after.
    const std::uint64_t mapEpoch_;
    std::uint64_t mapVersion_ GUARDED_BY(mu_) = 0;

    // The newest joined entries made, and their map version. Their own
    // mutex: making them takes time and never holds up the store's mutex.
    sync::Mutex joinedMu_;
    std::shared_ptr<const JoinedEntries> joined_ GUARDED_BY(joinedMu_);
    std::uint64_t joinedVersion_ GUARDED_BY(joinedMu_) = 0;

    // Saving.
    struct Queued {
        std::vector<Change> changes;
        std::vector<Done> waiting;
    };
    Queued queued_ GUARDED_BY(mu_);   // changes not yet taken by a save
    std::vector<Change> unsaved_;     // the changes of a failed save, given again first
    std::condition_variable wake_;    // the saving thread waits on it for changes
    bool stopping_ GUARDED_BY(mu_) = false;
    std::atomic<StoreStats*> stats_{nullptr};  // none: saves are not counted
    std::atomic<events::Sink*> events_{nullptr};  // none: nobody is told
    std::thread saver_;
};

}  // namespace tarnwick::coord
