/*
 * Builds the JSON answers for a node's map, whole or only what changed. Both begin with
 * mapStart(), which leaves the object open for its caller to close. The whole map sends its peers
 * as slices of the shared text, while changes are copied into a body of their own.
 */
#include "coord/api/netmap_body.h"

#include "jsontext/writer.h"

namespace tarnwick::coord {

namespace {

// A JSON string as the answers write it.
std::string jsonString(std::string_view text) {
    jsontext::Writer w(jsontext::Layout::Compact);
    w.string(text);
    return w.take();
}

std::string mapStart(const MapTexts::Map& map, std::string_view relayAddr) {
    return "{\"cidr\":" + jsonString(map.texts->cidr) + ",\"relay\":" + jsonString(relayAddr);
}

}  // namespace

void writeWholeMap(httpserve::Response& w, const MapTexts::Map& map, std::string_view relayAddr, bool markedFull) {
    static constexpr std::string_view End = "]}\n";
    const JoinedEntries& joined = *map.texts->joined;
    w.body = mapStart(map, relayAddr);
    if (markedFull) w.body += ",\"full\":true";
    w.body += ",\"self\":";
    w.body += joined.entry(map.self);
    w.body += ",\"peers\":[";
    const auto [before, after] = joined.without(map.self);
    // Points at the joined entries but shares ownership of the texts, so the slices stay valid
    // while the response holds them; End is static and needs no owner.
    const std::shared_ptr<const JoinedEntries> shared(map.texts, &joined);
    w.sharedBody = {{shared, before}, {shared, after}, {nullptr, End}};
}

bool writeMapChanges(httpserve::Response& w, const MapTexts::Map& map,
                     const std::vector<MapTexts::EntryChange>& changes, std::string_view selfID,
                     std::string_view relayAddr) {
    std::string body = mapStart(map, relayAddr);
    // The whole map marked full: every entry once, with the commas between
    // them and the members around them.
    const std::size_t whole = body.size() + std::string_view(",\"full\":true,\"self\":,\"peers\":[]}\n").size() +
                              map.texts->joined->text().size();
    body += ",\"full\":false";
    std::string peers, removed;
    for (const MapTexts::EntryChange& c : changes) {
        // Entries are JSON already and go in as they are; only a removed node's ID needs quoting.
        if (c.id == selfID) {
            body += ",\"self\":" + c.entry;
        } else if (c.entry.empty()) {
            removed += (removed.empty() ? "" : ",") + jsonString(c.id);
        } else {
            peers += (peers.empty() ? "" : ",") + c.entry;
        }
        // The three parts only grow, so the remaining changes cannot bring the size back under the
        // whole map's.
        if (body.size() + peers.size() + removed.size() >= whole) return false;
    }
    body += ",\"peers\":[" + peers + "],\"removed\":[" + removed + "]}\n";
    // Counts the closing members too, which the loop's check leaves out. w is still untouched
    // here, so the caller can write the whole map instead.
    if (body.size() >= whole) return false;
    w.body = std::move(body);
    return true;
}

}  // namespace tarnwick::coord
