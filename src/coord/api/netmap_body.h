// The bodies of GET /v1/netmap: the whole map, and what changed since a
// version the node holds.
#pragma once

#include "coord/api/map_texts.h"
#include "httpserve/message.h"

#include <string_view>
#include <vector>

namespace tarnwick::coord {

// The whole map for the node: the range, the relay, its own entry, then
// every other node's entry in list order, sent from the text the answers of
// this version share. `markedFull` adds "full":true, the answer to a node
// that asked for changes and gets the whole map instead.
void writeWholeMap(httpserve::Response& w, const MapTexts::Map& map, std::string_view relayAddr, bool markedFull);

// What changed for the node since the version it holds: "full":false, its
// own entry as "self" when that changed, the entries of peers added or
// changed as "peers", and the IDs of peers removed as "removed". Writes
// nothing and gives false when that would not be smaller than the whole map.
bool writeMapChanges(httpserve::Response& w, const MapTexts::Map& map,
                     const std::vector<MapTexts::EntryChange>& changes, std::string_view selfID,
                     std::string_view relayAddr);

}  // namespace tarnwick::coord
