#include "coord/api/map_entry.h"

#include "apimessages/messages.h"
#include "jsontext/writer.h"

namespace tarnwick::coord {

std::string mapEntry(const NodeRecord& node) {
    const apimessages::Peer peer{node.id.text(),      node.hostname,       node.publicKey.text(),
                                 node.address.text(), node.publicEndpoint, node.local};
    jsontext::Writer w(jsontext::Layout::Compact);
    jsontext::writeRecord(w, peer);
    std::string entry = w.take();
    entry.shrink_to_fit();  // kept until the node changes: no room to spare
    return entry;
}

}  // namespace tarnwick::coord
