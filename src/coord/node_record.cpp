#include "coord/node_record.h"

#include "apimessages/messages.h"
#include "jsontext/writer.h"

namespace tarnwick::coord {

NodeAddress NodeAddress::fromText(std::string_view text) {
    if (auto addr = ipv4::parseAddr(text)) return of(*addr);
    NodeAddress a;
    a.odd_ = std::make_shared<const std::string>(text);
    return a;
}

NodeAddress NodeAddress::of(ipv4::Addr addr) {
    NodeAddress a;
    a.addr_ = addr;
    return a;
}

std::string NodeAddress::text() const { return odd_ ? *odd_ : ipv4::formatAddr(addr_); }

std::optional<ipv4::Addr> NodeAddress::value() const {
    if (odd_) return std::nullopt;
    return addr_;
}

namespace {

std::string mapEntryOf(const NodeRecord& n) {
    const apimessages::Peer peer{n.id.text(), n.hostname, n.publicKey.text(), n.address.text(), n.publicEndpoint, n.local};
    jsontext::Writer w(jsontext::Layout::Compact);
    jsontext::writeRecord(w, peer);
    std::string entry = w.take();
    entry.shrink_to_fit();  // kept for the node's life: no room to spare
    return entry;
}

}  // namespace

RecordPtr NodeRecord::make(NodeID id, NodeToken token, std::string hostname, PublicKey publicKey,
                           NodeAddress address, std::string publicEndpoint, std::vector<std::string> local) {
    auto n = std::make_shared<NodeRecord>(NodeRecord{std::move(id), std::move(token), std::move(hostname),
                                                     std::move(publicKey), std::move(address),
                                                     std::move(publicEndpoint), std::move(local), {}});
    n->mapEntry = mapEntryOf(*n);
    return n;
}

RecordPtr NodeRecord::withEndpoints(std::string_view publicEndpoint, const std::vector<std::string>& local) const {
    return make(id, token, hostname, publicKey, address, std::string(publicEndpoint), local);
}

RecordPtr NodeRecord::withHostname(std::string name) const {
    return make(id, token, std::move(name), publicKey, address, publicEndpoint, local);
}

RecordPtr NodeRecord::withHostnameAndToken(std::string name, NodeToken newToken) const {
    return make(id, std::move(newToken), std::move(name), publicKey, address, publicEndpoint, local);
}

}  // namespace tarnwick::coord
