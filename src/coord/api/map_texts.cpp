#include "coord/api/map_texts.h"

#include "coord/api/map_entry.h"
#include "seedhash/seeded_hash.h"

#include <cstdio>
#include <type_traits>
#include <variant>

namespace tarnwick::coord {

MapTexts::MapTexts() : epoch_(seedhash::newSeed()) {}

std::shared_ptr<const MapTexts::Texts> MapTexts::current() {
    sync::Lock lock(mu_);
    return current_;
}

// Most answers find the texts already at the store's version. Otherwise the
// store is asked again under the build lock, so that the changes it gives
// start at what entries_ holds and the node's position matches the texts.
errs::Result<MapTexts::Map> MapTexts::forNode(Store& store, std::string_view nodeID, std::string_view token) {
    std::shared_ptr<const Texts> known = current();
    auto update = store.Netmap(nodeID, token, known ? std::optional(known->storeVersion) : std::nullopt);
    if (!update.ok()) return update.error();
    if (known && update->version == known->storeVersion) return mapOf(*known, update->self);

    sync::Lock build(buildMu_);
    known = current();
    update = store.Netmap(nodeID, token, known ? std::optional(known->storeVersion) : std::nullopt);
    if (!update.ok()) return update.error();
    if (!known || update->version != known->storeVersion) known = advanceLocked(known, *update);
    return mapOf(*known, update->self);
}

std::shared_ptr<const MapTexts::Texts> MapTexts::advanceLocked(const std::shared_ptr<const Texts>& known,
                                                               const MapUpdate& update) {
    bool changed = !known || known->cidr != update.cidr;
    if (update.changes) {
        for (const Change& change : *update.changes) {
            std::visit(
                [&](const auto& c) {
                    using C = std::decay_t<decltype(c)>;
                    const auto at = [&](std::size_t position) {
                        return entries_.begin() + static_cast<std::ptrdiff_t>(position);
                    };
                    if constexpr (std::is_same_v<C, NodeAdded>) {
                        entries_.insert(at(c.position), mapEntry(*c.node));
                        changed = true;
                    } else if constexpr (std::is_same_v<C, NodeUpdated>) {
                        std::string entry = mapEntry(*c.node);
                        if (entry == entries_[c.position]) return;  // a change the map does not show
                        entries_[c.position] = std::move(entry);
                        changed = true;
                    } else if constexpr (std::is_same_v<C, NodeRemoved>) {
                        entries_.erase(at(c.position));
                        changed = true;
                    }
                    // The range comes with the update; the join key is no part of a map.
                },
                change);
        }
    } else {
        entries_.clear();
        entries_.reserve(update.nodes.size());
        update.nodes.forEach([&](const NodeRecord& n) { entries_.push_back(mapEntry(n)); });
    }

    auto texts = std::make_shared<Texts>();
    texts->storeVersion = update.version;
    texts->cidr = update.cidr;
    if (known) texts->textVersion = known->textVersion;
    if (!update.changes || changed) {
        texts->joined = std::make_shared<const JoinedEntries>(entries_);
        // A whole list read anew may still hold the same bytes.
        changed = changed || texts->joined->text() != known->joined->text();
    } else {
        texts->joined = known->joined;
    }
    if (changed) ++texts->textVersion;

    sync::Lock lock(mu_);
    current_ = texts;
    return texts;
}

MapTexts::Map MapTexts::mapOf(const Texts& texts, std::size_t self) const {
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%016llx-%llx-%zx\"", static_cast<unsigned long long>(epoch_),
                  static_cast<unsigned long long>(texts.textVersion), self);
    return Map{texts.cidr, texts.joined, self, tag};
}

}  // namespace tarnwick::coord
