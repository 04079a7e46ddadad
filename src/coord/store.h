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
#include "coord/admin_tokens.h"
#include "coord/join_keys.h"
#include "coord/map_feed.h"
#include "coord/node_index.h"
#include "coord/node_list.h"
#include "coord/persistence.h"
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

// The configured range and how many of its addresses are used and free.
struct RangeInfo {
    std::string cidr;
    std::int64_t used = 0;
    std::int64_t free = 0;
};

// A key of its own as the operator sees it: its record and its state now.
struct JoinKeyInfo {
    DiskJoinKey key;
    JoinKeyState state = JoinKeyState::Valid;
};

// The network map as one node sees it, for a reader that holds the node list
// of an earlier version: the changes since then when they are still kept,
// the whole list otherwise.
struct MapUpdate {
    std::string cidr;
    std::uint64_t version = 0;  // the map's version now
    std::size_t self = 0;       // the asking node's position in the list at `version`
    // The changes after the version the reader holds, oldest first; none when
    // it holds none or they are no longer kept, and then `nodes` is the list.
    std::optional<std::vector<Change>> changes;
    NodeList nodes;
};

// What a request presents to prove which node it speaks for, as received.
// The members are named at each call, so the two texts cannot be swapped
// unseen.
struct NodeCredentials {
    std::string_view nodeID;
    std::string_view token;
};

// A node's registration as it asks for it, as received.
struct Registration {
    std::string_view publicKey;
    std::string_view hostname;
    std::string_view token = {};  // the node's current token when it presents one, to keep it
};

// A node whose token a request presented and the store found right. The
// operations that follow in the same request take it instead of the ID and
// token: the token is compared once per request. It holds the node as it was
// when checked; an operation given it after a registration replaced the
// node's token, or after the node was removed, fails with ErrUnauthorized.
class AuthorizedNode {
public:
    // The node's ID.
    const NodeID& id() const { return record_->id; }

private:
    friend class Store;
    explicit AuthorizedNode(RecordPtr record) : record_(std::move(record)) {}

    RecordPtr record_;
};

class Store {
public:
    // Called once the change is on stable storage, or with the reason why not.
    using Done = std::function<void(errs::Error)>;
    using DoneWithNode = std::function<void(errs::Result<RecordPtr>)>;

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
    // Nothing when no range is configured.
    std::optional<RangeInfo> Range() EXCLUDES(mu_);

    // Join key and node secrets.
    // Keeps the join key in force, or sets `override` when it is not empty,
    // or makes one when there is none. A disabled key stays as it is.
    errs::Result<std::string> EnsureJoinKey(const std::string& override) EXCLUDES(mu_);
    // Whether key may register a node at all: the network's join key while it
    // is not disabled, or a key of its own that is neither revoked nor
    // expired. Whether a key with no uses left admits a new node is Join's
    // to decide.
    bool CheckJoinKey(std::string_view key) EXCLUDES(mu_);
    // The node whose ID is the presented ID byte for byte, when the presented
    // token is its current token; nothing otherwise. A node that passes is
    // seen now (see SeenEvery).
    std::optional<AuthorizedNode> Authorize(const NodeCredentials& presented) EXCLUDES(mu_);
    // Whether mac is the HMAC-SHA-256 of message keyed by the current token
    // of the node nodeID: a proof that the sender holds the token, checked
    // without the token leaving the store.
    bool AuthorizeProof(std::string_view nodeID, std::span<const std::uint8_t> message,
                        std::span<const std::uint8_t> mac) EXCLUDES(mu_);

    // Node registry.
    // Registers the node of the request's public key, or recognises the node
    // already registered under it. A registered node that presents its
    // current token keeps it; without it, or with any other text, the node
    // keeps its ID and address but gets a new token, and the old one passes
    // no check from then on. Either way its host name becomes the request's.
    errs::Result<RecordPtr> Register(const Registration& request) EXCLUDES(mu_);
    void Register(const Registration& request, DoneWithNode done) EXCLUDES(mu_);
    // Register for a node that presents joinKey: the network's join key (not
    // disabled) or a key of its own that is neither revoked nor expired.
    // A new node also takes one use of a key of its own, counted in the
    // same save as the node, so that a key with one use left admits one
    // new node however many try at once; a node already registered takes
    // none. A key that may not admit the node gives ErrJoinKeyRefused.
    errs::Result<RecordPtr> Join(const Registration& request, std::string_view joinKey) EXCLUDES(mu_);
    void Join(const Registration& request, std::string_view joinKey, DoneWithNode done) EXCLUDES(mu_);
    // Called with a node's ID each time a registration replaces its token,
    // once the new token is in force in memory and before the change is saved
    // or answered. It runs under the store's mutex: it must be quick and must
    // not call the store.
    using TokenWatcher = std::function<void(std::string_view nodeID)>;
    // Sets the one watcher, replacing any earlier one.
    void WatchTokens(TokenWatcher replaced) EXCLUDES(mu_);
    errs::Error SetEndpoints(const AuthorizedNode& node, std::string_view publicEndpoint,
                             const std::vector<std::string>& local) EXCLUDES(mu_);
    void SetEndpoints(const AuthorizedNode& node, std::string_view publicEndpoint,
                      const std::vector<std::string>& local, Done done) EXCLUDES(mu_);
    // The map as the node sees it now. A reader that keeps the map between
    // calls passes the version it holds as `known` and gets the changes since.
    errs::Result<MapUpdate> Netmap(const AuthorizedNode& node, std::optional<std::uint64_t> known = std::nullopt)
        EXCLUDES(mu_);
    // The same for the server's own readers, with no node asking (self is 0).
    MapUpdate MapSince(std::optional<std::uint64_t> known) EXCLUDES(mu_);
    // Called each time the map's version moves on, under the store's mutex:
    // it must be quick and must not call the store. Sets the one watcher,
    // replacing any earlier one; an empty one watches nothing.
    using MapWatcher = std::function<void()>;
    void WatchMap(MapWatcher changed) EXCLUDES(mu_);

    // Operator's view and actions.
    // Every node, in registration order. The list shares its records with
    // the store: taking it costs one pointer per 256 nodes.
    NodeList Nodes() EXCLUDES(mu_);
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

    // Keys of their own. A new one is saved before its secret is given.
    errs::Result<NewJoinKey> CreateJoinKey(const JoinKeyOptions& options) EXCLUDES(mu_);
    // Every key of its own, in order of creation.
    std::vector<JoinKeyInfo> JoinKeys() EXCLUDES(mu_);
    // Ends the key whose ID is id at once; ErrNoJoinKey when there is none.
    // Revoking a revoked key changes nothing.
    errs::Error RevokeJoinKey(std::string_view id) EXCLUDES(mu_);
    // Makes the network's join key admit nobody until RotateJoinKey makes a
    // new one; keys of their own still admit.
    errs::Error DisableJoinKey() EXCLUDES(mu_);
    bool JoinKeyDisabled() EXCLUDES(mu_);

    // Last seen. A node is seen when it registers or passes a token or proof
    // check. Its record keeps the time, moved on only once `step` has passed
    // since the time it holds (a minute unless set otherwise), so that a node
    // asking many times a minute makes at most one change a step. Such a
    // change starts no save of its own: it goes with the next save of any
    // other change, or after at most SeenSaveDelay.
    void SeenEvery(std::chrono::seconds step) EXCLUDES(mu_);
    static constexpr std::chrono::seconds SeenSaveDelay{10};
    // Which nodes RemoveUnseen and Unseen consider.
    enum class Unseen { AnyNode, EphemeralOnly };
    // The nodes of that kind not seen since `since`, in registration order.
    // A node whose last-seen time is not known counts as seen when the store
    // opened.
    std::vector<RecordPtr> UnseenSince(WallClock::time_point since, Unseen which) EXCLUDES(mu_);
    // Removes them as RemoveNode would, in one save, and gives them with the
    // save's outcome: after a failed save the nodes stay removed in memory.
    struct Removed {
        std::vector<RecordPtr> nodes;
        errs::Error saved;
    };
    Removed RemoveUnseen(WallClock::time_point since, Unseen which) EXCLUDES(mu_);

    // Admin tokens, the credentials of the admin API. A new one is saved
    // before its secret is given.
    errs::Result<NewAdminToken> CreateAdminToken(std::string_view note) EXCLUDES(mu_);
    // Every admin token, revoked ones too, in order of creation.
    std::vector<DiskAdminToken> AdminTokens() EXCLUDES(mu_);
    // Ends the token whose ID is id; ErrNoAdminToken when there is none.
    errs::Error RevokeAdminToken(std::string_view id) EXCLUDES(mu_);
    // The ID of the admin token whose secret is `secret`, while it is not
    // revoked; nothing for any other text (node tokens and join keys among
    // them).
    std::optional<std::string> AuthorizeAdmin(std::string_view secret) EXCLUDES(mu_);

    // The wall clock that expiry is judged by; the system's unless replaced.
    using Clock = std::function<WallClock::time_point()>;
    void UseClock(Clock clock) EXCLUDES(mu_);

    // Counts saves into stats from now on. stats must outlive the store.
    void CountInto(StoreStats* stats) { stats_.store(stats); }
    // Tells sink of every node that joins or registers again once the change
    // is saved, and of every save that fails; none: nobody is told. sink
    // must outlive the store, or be withdrawn before it goes.
    void TellEvents(events::Sink* sink) { events_.store(sink); }

private:
    explicit Store(std::unique_ptr<Persistence> where);

    void loadLocked(StateView&& loaded) REQUIRES(mu_);
    // Moves the node's last-seen time on to now when its step has passed.
    void seenLocked(std::size_t position) REQUIRES(mu_);
    std::vector<std::size_t> unseenLocked(WallClock::time_point since, Unseen which) const REQUIRES(mu_);
    std::optional<std::size_t> indexLocked(std::string_view id) const REQUIRES(mu_);
    // The position of the authorized node, while it is there and its token
    // is still the one checked.
    std::optional<std::size_t> positionLocked(const AuthorizedNode& node) const REQUIRES(mu_);
    // The pool of the stored range, made when first needed.
    AddressPool* poolLocked(const ipv4::Prefix& prefix) REQUIRES(mu_);
    void addNodeLocked(RecordPtr node) REQUIRES(mu_);
    void updateNodeLocked(std::size_t position, RecordPtr node) REQUIRES(mu_);
    // Removes the nodes at these positions from memory and the maps, and
    // gives the changes to save.
    std::vector<Change> removeLocked(std::vector<std::size_t> positions) REQUIRES(mu_);
    // Registers pub, or renames its node and gives it a new token unless
    // `token` is its current one, in memory: the change to save.
    struct RegistrationOutcome {
        Change change;
        RecordPtr node;  // the node as registered
        bool tokenReplaced = false;
        std::optional<JoinKeySaved> keyUsed;  // the key of its own that admitted a new node, one use less
    };
    // With `admitting`, the position of the key of its own that admits a
    // new node: it must be valid, and it takes one use.
    errs::Result<RegistrationOutcome> registerLocked(const PublicKey& key, std::string name, std::string_view token,
                                                     std::optional<std::size_t> admitting = std::nullopt) REQUIRES(mu_);
    // Which key joinKey is: nothing for the network's own (not disabled),
    // the position of a key of its own that is neither revoked nor expired,
    // or ErrJoinKeyRefused.
    errs::Result<std::optional<std::size_t>> admitterLocked(std::string_view joinKey) REQUIRES(mu_);
    void registerNode(const Registration& request, const std::string_view* joinKey, DoneWithNode done)
        EXCLUDES(mu_);
    // Records a change of the map in the feed and tells the map's watcher.
    void mapChangedLocked(Change change) REQUIRES(mu_);
    MapUpdate mapUpdateLocked(std::size_t self, std::optional<std::uint64_t> known) REQUIRES(mu_);
    // Queues the change for the next save; done is called when it finishes.
    void commitLocked(Change change, Done done) REQUIRES(mu_);
    // Queues changes that one save carries together.
    void commitLocked(std::vector<Change> changes, Done done) REQUIRES(mu_);
    // Queues a change that nobody waits for and that starts no save of its
    // own (see SeenEvery).
    void commitLaterLocked(Change change) REQUIRES(mu_);

    // The saving thread: takes what was queued, saves it, reports.
    void saveLoop() EXCLUDES(mu_);
    // What a saved registration tells the events sink.
    struct Registered {
        bool joined = false;  // a new node, else one registered again
        bool tokenReplaced = false;
        std::string keyID;      // the key that admitted a new node: "network" or a key of its own
        bool keySpent = false;  // that key has no use left now
    };
    // Tells the events sink, if any, of a saved registration.
    void tellRegistered(const NodeRecord& node, const Registered& told);
    // Counts one save, when counting is on.
    void countSave(std::size_t changes, const errs::Error& err, std::chrono::nanoseconds took);

    sync::Mutex mu_;
    const std::unique_ptr<Persistence> where_;

    // The state.
    std::string cidr_ GUARDED_BY(mu_);
    std::string joinKey_ GUARDED_BY(mu_);
    bool joinKeyDisabled_ GUARDED_BY(mu_) = false;
    std::vector<DiskJoinKey> joinKeys_ GUARDED_BY(mu_);
    std::vector<DiskAdminToken> adminTokens_ GUARDED_BY(mu_);
    Clock clock_ GUARDED_BY(mu_) = [] { return WallClock::now(); };
    std::chrono::seconds seenStep_ GUARDED_BY(mu_){60};
    std::int64_t openedAt_ GUARDED_BY(mu_) = 0;  // when the store opened, seconds since 1970
    NodeList nodes_ GUARDED_BY(mu_);
    NodeIndex index_ GUARDED_BY(mu_);
    std::optional<AddressPool> pool_ GUARDED_BY(mu_);  // for cidr_; reset when it changes
    TokenWatcher tokenWatcher_ GUARDED_BY(mu_);
    MapFeed feed_ GUARDED_BY(mu_);  // every change of the range and the nodes, as maps see them
    MapWatcher mapWatcher_ GUARDED_BY(mu_);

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
