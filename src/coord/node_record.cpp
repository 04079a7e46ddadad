#include "coord/node_record.h"

#include "codec/hex.h"
#include "control/messages.h"
#include "jsontext/writer.h"

namespace coord {

std::optional<NodeID::Bytes> NodeID::pack(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    Bytes bytes{};
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | codec::hexDigit(c));
    }
    return bytes;
}

NodeID NodeID::fromText(std::string_view text) {
    NodeID id;
    if (auto bytes = pack(text)) {
        id.bytes_ = *bytes;
    } else {
        id.odd_ = std::make_shared<const std::string>(text);
    }
    return id;
}

std::string NodeID::text() const { return odd_ ? *odd_ : codec::hexEncode(bytes_); }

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
    const control::Peer peer{n.id.text(), n.hostname, n.publicKey, n.address.text(), n.publicEndpoint, n.local};
    jsontext::Writer w(jsontext::Layout::Compact);
    jsontext::writeRecord(w, peer);
    return w.take();
}

}  // namespace

RecordPtr NodeRecord::make(NodeID id, std::string token, std::string hostname, std::string publicKey,
                           NodeAddress address, std::string publicEndpoint, std::vector<std::string> local) {
    auto n = std::make_shared<NodeRecord>(NodeRecord{std::move(id), std::move(token), std::move(hostname),
                                                     std::move(publicKey), std::move(address),
                                                     std::move(publicEndpoint), std::move(local), {}});
    n->mapEntry = mapEntryOf(*n);
    return n;
}

RecordPtr NodeRecord::fromDisk(nodeDisk&& n) {
    return make(NodeID::fromText(n.ID), std::move(n.Token), std::move(n.Hostname), std::move(n.PublicKey),
                NodeAddress::fromText(n.Address), std::move(n.Public), std::move(n.Local));
}

RecordPtr NodeRecord::withEndpoints(std::string_view publicEndpoint, const std::vector<std::string>& local) const {
    return make(id, token, hostname, publicKey, address, std::string(publicEndpoint), local);
}

RecordPtr NodeRecord::withHostname(std::string name) const {
    return make(id, token, std::move(name), publicKey, address, publicEndpoint, local);
}

Node NodeRecord::toNode() const {
    return Node{id.text(), token, hostname, publicKey, address.text(), publicEndpoint, local};
}

nodeDisk NodeRecord::toDisk() const {
    return nodeDisk{id.text(), token, hostname, publicKey, address.text(), publicEndpoint, local};
}

}  // namespace coord
