// The network map's texts as the API sends them, kept current from the
// store's change feed: a node's entry is written once per change of the
// node, and the entries are joined once per change of the map's bytes, not
// once per answer.
#pragma once

#include "coord/api/joined_entries.h"
#include "coord/store.h"
#include "errs/error.h"
#include "sync/mutex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::coord {

class MapTexts {
public:
    MapTexts();

    // What one node's map is made of.
    struct Map {
        std::string cidr;
        std::shared_ptr<const JoinedEntries> joined;  // every node's entry, shared by the answers of one version
        std::size_t self = 0;                         // the asking node's position
        // Names the bytes of this node's map: it changes exactly when they do,
        // and differs between two runs of the server.
        std::string tag;
    };

    // The map of the node nodeID as the store holds it now; ErrUnauthorized
    // unless token is the node's.
    errs::Result<Map> forNode(Store& store, std::string_view nodeID, std::string_view token)
        EXCLUDES(mu_, buildMu_);

private:
    // The texts of one map version, shared by every answer made from it.
    struct Texts {
        std::uint64_t storeVersion = 0;  // the store's map version they show
        std::string cidr;
        std::shared_ptr<const JoinedEntries> joined;
        std::uint64_t textVersion = 0;  // counts the changes of the joined text and the range
    };

    std::shared_ptr<const Texts> current() EXCLUDES(mu_);
    // Brings entries_ from `known` forward by the update and publishes the
    // texts it makes.
    std::shared_ptr<const Texts> advanceLocked(const std::shared_ptr<const Texts>& known, const MapUpdate& update)
        REQUIRES(buildMu_) EXCLUDES(mu_);
    Map mapOf(const Texts& texts, std::size_t self) const;

    const std::uint64_t epoch_;  // tells the tags of one run from those of another

    sync::Mutex mu_;
    std::shared_ptr<const Texts> current_ GUARDED_BY(mu_);

    // One request at a time brings the texts forward; answers from the
    // current texts never wait for it.
    sync::Mutex buildMu_;
    std::vector<std::string> entries_ GUARDED_BY(buildMu_);  // each node's entry, in list order
};

}  // namespace tarnwick::coord
