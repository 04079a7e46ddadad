#include "coord/api/map_texts.h"

#include "coord/api/map_entry.h"
#include "coord/api/map_tag.h"
#include "seedhash/seeded_hash.h"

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
    if (update.changes) {
        for (const Change& c : *update.changes) applyLocked(c, *change);
    } else {
        entries_.clear();
        entries_.reserve(update.nodes.size());
        for (std::size_t i = 0; i < update.nodes.size(); ++i) entries_.push_back(mapEntry(*update.nodes.at(i)));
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

// The range comes with the update, and the join keys are no part of a map:
// only the changes of nodes are applied here.
void MapTexts::applyLocked(const Change& c, TextChange& change) {
    const auto at = [](std::vector<std::string>& entries, std::size_t position) {
        return entries.begin() + static_cast<std::ptrdiff_t>(position);
    };
    if (const auto* added = std::get_if<NodeAdded>(&c)) {
        entries_.insert(at(entries_, added->position), mapEntry(*added->node));
        change.entries.push_back({added->node->id.text(), entries_[added->position], true});
    } else if (const auto* updated = std::get_if<NodeUpdated>(&c)) {
        std::string entry = mapEntry(*updated->node);
        if (entry == entries_[updated->position]) return;  // a change the map does not show
        entries_[updated->position] = std::move(entry);
        change.entries.push_back({updated->node->id.text(), entries_[updated->position], false});
    } else if (const auto* removed = std::get_if<NodeRemoved>(&c)) {
        entries_.erase(at(entries_, removed->position));
        change.entries.push_back({removed->node->id.text(), {}, false});
    }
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
