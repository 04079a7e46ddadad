// The network map's texts as the API sends them, kept current from the
// store's change feed: a node's entry is written once per change of the
// node, and the entries are joined once per change of the map's bytes, not
// once per answer. Each change of the bytes is kept for a while, so that a
// node holding an earlier version can be told only what changed since.
#pragma once

#include "coord/api/joined_entries.h"
#include "coord/store.h"
#include "errs/error.h"
#include "sync/mutex.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::coord {

class MapTexts {
public:
    // How many changes of the map's bytes are kept, and how many bytes of
    // entries they may hold at most.
    static constexpr std::size_t KeptVersions = 1024;
    static constexpr std::size_t KeptBytes = 8u << 20;

    // What happened to one node's entry.
    struct EntryChange {
        std::string id;      // the node's ID
        std::string entry;   // its entry as it became; empty: the node was removed
        bool added = false;  // it was not in the map before
    };
    // One change of the map's bytes: every entry it changed.
    struct TextChange {
        std::vector<EntryChange> entries;
        std::size_t bytes = 0;  // of the entries' texts
    };

    // The texts of one version of the map, shared by every answer made from it.
    class Texts {
    public:
        std::uint64_t storeVersion = 0;  // the store's map version they show
        std::uint64_t textVersion = 0;   // counts the changes of the joined text and the range
        std::string cidr;
        std::shared_ptr<const JoinedEntries> joined;
        // The changes that made the last history.size() text versions, oldest
        // first.
        std::vector<std::shared_ptr<const TextChange>> history;
        std::size_t historyBytes = 0;

        // What changed since text version `known`, each node once with its
        // last change: entries added or changed, and nodes removed that were
        // in the map at `known`. None when those changes are no longer kept.
        // Made once per version asked for, and shared.
        std::shared_ptr<const std::vector<EntryChange>> changesSince(std::uint64_t known) const EXCLUDES(mu_);

    private:
        mutable sync::Mutex mu_;
        mutable std::map<std::uint64_t, std::shared_ptr<const std::vector<EntryChange>>> made_ GUARDED_BY(mu_);
    };

    MapTexts();

    // What one node's map is made of.
    struct Map {
        std::shared_ptr<const Texts> texts;
        std::size_t self = 0;  // the asking node's position
        // Names the bytes of this node's map: it changes exactly when they do,
        // and differs between two runs of the server.
        std::string tag;
    };

    // The map of the node as the store holds it now; ErrUnauthorized when
    // the node is gone or has another token since it was authorized.
    errs::Result<Map> forNode(Store& store, const AuthorizedNode& node) EXCLUDES(mu_, buildMu_);
    // Brings the texts to the store's version, with no node asking; gives
    // their text version.
    std::uint64_t refresh(Store& store) EXCLUDES(mu_, buildMu_);
    // The text version a tag of this run names; none for any other text.
    std::optional<std::uint64_t> versionOfTag(std::string_view tag) const;

private:
    std::shared_ptr<const Texts> current() EXCLUDES(mu_);
    // Brings entries_ from `known` forward by the update and publishes the
    // texts it makes.
    std::shared_ptr<const Texts> advanceLocked(const std::shared_ptr<const Texts>& known, const MapUpdate& update)
        REQUIRES(buildMu_) EXCLUDES(mu_);
    // Applies one change of the store's list to entries_, noting in `change`
    // what it did to the map's bytes.
    void applyLocked(const Change& c, TextChange& change) REQUIRES(buildMu_);
    Map mapOf(std::shared_ptr<const Texts> texts, std::size_t self) const;

    const std::uint64_t epoch_;  // tells the tags of one run from those of another

    sync::Mutex mu_;
    std::shared_ptr<const Texts> current_ GUARDED_BY(mu_);

    // One caller at a time brings the texts forward; answers from the
    // current texts never wait for it.
    sync::Mutex buildMu_;
    std::vector<std::string> entries_ GUARDED_BY(buildMu_);  // each node's entry, in list order
};

}  // namespace tarnwick::coord
