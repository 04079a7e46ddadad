#include "coord/api/map_texts.h"

#include "coord/api/map_entry.h"
#include "coord/api/map_tag.h"
#include "seedhash/seeded_hash.h"

#include <type_traits>
#include <unordered_map>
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
errs::Result<MapTexts::Map> MapTexts::forNode(Store& store, const AuthorizedNode& node) {
    std::shared_ptr<const Texts> known = current();
    auto update = store.Netmap(node, known ? std::optional(known->storeVersion) : std::nullopt);
    if (!update.ok()) return update.error();
    if (known && update->version == known->storeVersion) return mapOf(std::move(known), update->self);

    sync::Lock build(buildMu_);
    known = current();
    update = store.Netmap(node, known ? std::optional(known->storeVersion) : std::nullopt);
    if (!update.ok()) return update.error();
    if (!known || update->version != known->storeVersion) known = advanceLocked(known, *update);
    return mapOf(std::move(known), update->self);
}

std::uint64_t MapTexts::refresh(Store& store) {
    sync::Lock build(buildMu_);
    std::shared_ptr<const Texts> known = current();
    const MapUpdate update = store.MapSince(known ? std::optional(known->storeVersion) : std::nullopt);
    if (!known || update.version != known->storeVersion) known = advanceLocked(known, update);
    return known->textVersion;
}

std::shared_ptr<const MapTexts::Texts> MapTexts::advanceLocked(const std::shared_ptr<const Texts>& known,
                                                               const MapUpdate& update) {
    auto change = std::make_shared<TextChange>();
    const auto at = [&](std::size_t position) { return entries_.begin() + static_cast<std::ptrdiff_t>(position); };
    if (update.changes) {
        for (const Change& c : *update.changes) {
            std::visit(
                [&](const auto& c) {
                    using C = std::decay_t<decltype(c)>;
                    if constexpr (std::is_same_v<C, NodeAdded>) {
                        entries_.insert(at(c.position), mapEntry(*c.node));
                        change->entries.push_back({c.node->id.text(), entries_[c.position], true});
                    } else if constexpr (std::is_same_v<C, NodeUpdated>) {
                        std::string entry = mapEntry(*c.node);
                        if (entry == entries_[c.position]) return;  // a change the map does not show
                        entries_[c.position] = std::move(entry);
                        change->entries.push_back({c.node->id.text(), entries_[c.position], false});
                    } else if constexpr (std::is_same_v<C, NodeRemoved>) {
                        entries_.erase(at(c.position));
                        change->entries.push_back({c.node->id.text(), {}, false});
                    }
                    // The range comes with the update; the join key is no part of a map.
                },
                c);
        }
    } else {
        entries_.clear();
        entries_.reserve(update.nodes.size());
        update.nodes.forEach([&](const NodeRecord& n) { entries_.push_back(mapEntry(n)); });
    }

    auto texts = std::make_shared<Texts>();
    texts->storeVersion = update.version;
    texts->cidr = update.cidr;
    bool changed = !known || known->cidr != update.cidr || !change->entries.empty();
    if (!update.changes || changed) {
        texts->joined = std::make_shared<const JoinedEntries>(entries_);
        // A list read whole may still hold the same bytes.
        changed = changed || texts->joined->text() != known->joined->text();
    } else {
        texts->joined = known->joined;
    }
    texts->textVersion = known ? known->textVersion + (changed ? 1 : 0) : 1;

    // The history goes on from the one before while the changes are known
    // entry by entry; a list read whole starts it again.
    if (known && update.changes) {
        texts->history = known->history;
        texts->historyBytes = known->historyBytes;
        if (changed) {
            for (const EntryChange& e : change->entries) change->bytes += e.id.size() + e.entry.size();
            texts->historyBytes += change->bytes;
            texts->history.push_back(std::move(change));
        }
        std::size_t drop = 0;
        while (texts->history.size() - drop > KeptVersions || texts->historyBytes > KeptBytes) {
            texts->historyBytes -= texts->history[drop++]->bytes;
        }
        texts->history.erase(texts->history.begin(), texts->history.begin() + static_cast<std::ptrdiff_t>(drop));
    }

    sync::Lock lock(mu_);
    current_ = texts;
    return texts;
}

std::shared_ptr<const std::vector<MapTexts::EntryChange>> MapTexts::Texts::changesSince(std::uint64_t known) const {
    if (known > textVersion || textVersion - known > history.size()) return nullptr;
    sync::Lock lock(mu_);
    if (auto found = made_.find(known); found != made_.end()) return found->second;

    std::vector<EntryChange> changes;
    std::unordered_map<std::string_view, std::size_t> slot;  // a node's place in changes
    for (std::size_t i = history.size() - (textVersion - known); i < history.size(); ++i) {
        for (const EntryChange& e : history[i]->entries) {
            auto [it, fresh] = slot.try_emplace(e.id, changes.size());
            if (fresh) {
                changes.push_back(e);  // `added` keeps saying whether it was there at `known`
            } else {
                changes[it->second].entry = e.entry;
            }
        }
    }
    // A node that came and went in between was never in either map.
    std::erase_if(changes, [](const EntryChange& e) { return e.added && e.entry.empty(); });
    auto made = std::make_shared<const std::vector<EntryChange>>(std::move(changes));
    made_.emplace(known, made);
    return made;
}

MapTexts::Map MapTexts::mapOf(std::shared_ptr<const Texts> texts, std::size_t self) const {
    std::string tag = MapTag{epoch_, texts->textVersion, self}.text();
    return Map{std::move(texts), self, std::move(tag)};
}

std::optional<std::uint64_t> MapTexts::versionOfTag(std::string_view text) const {
    const std::optional<MapTag> tag = MapTag::fromText(text);
    if (!tag || tag->epoch != epoch_) return std::nullopt;
    return tag->version;
}

}  // namespace tarnwick::coord
