/*
 * Makes node records and altered copies of them, and turns overlay address texts into numbers and
 * back. A with... method copies the whole record, sets fields while the copy is still its own, and
 * returns it as a pointer to const, so holders of the old record see no change.
 */
#include "coord/node_record.h"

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

RecordPtr NodeRecord::make(NodeID id, NodeToken token, std::string hostname, PublicKey publicKey,
                           NodeAddress address, std::string publicEndpoint, std::vector<std::string> local,
                           NodeOrigin origin, std::int64_t lastSeen) {
    // The values follow the order of the struct's fields, so a new field needs its value at the
    // same place here.
    return std::make_shared<const NodeRecord>(NodeRecord{std::move(id), std::move(token), std::move(hostname),
                                                         std::move(publicKey), std::move(address),
                                                         std::move(publicEndpoint), std::move(local),
                                                         std::move(origin), lastSeen});
}

// Carries lastSeen over unchanged, unlike the host name copies.
RecordPtr NodeRecord::withEndpoints(std::string_view publicEndpoint, const std::vector<std::string>& local) const {
    auto copy = std::make_shared<NodeRecord>(*this);
    copy->publicEndpoint = publicEndpoint;
    copy->local = local;
    return copy;
}

RecordPtr NodeRecord::withHostname(std::string name, std::int64_t seen) const {
    auto copy = std::make_shared<NodeRecord>(*this);
    copy->hostname = std::move(name);
    copy->lastSeen = seen;
    return copy;
}

// Sets name and token in one new record, so no reader meets one without the other.
RecordPtr NodeRecord::withHostnameAndToken(std::string name, NodeToken newToken, std::int64_t seen) const {
    auto copy = std::make_shared<NodeRecord>(*this);
    copy->hostname = std::move(name);
    copy->token = std::move(newToken);
    copy->lastSeen = seen;
    return copy;
}

RecordPtr NodeRecord::withLastSeen(std::int64_t seen) const {
    auto copy = std::make_shared<NodeRecord>(*this);
    copy->lastSeen = seen;
    return copy;
}

}  // namespace tarnwick::coord
