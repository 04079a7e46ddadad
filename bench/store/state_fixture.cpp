/*
 * Builds a state of made-up nodes in memory, writes it out as text, then has the store load and
 * save it. The fixture keeps the same state beside the directory, so callers can look up ids and
 * tokens without parsing the file. A failure at a checked step throws, and the unique_ptr then
 * destroys the fixture.
 */
#include "store/state_fixture.h"

#include "codec/base64.h"
#include "coord/range.h"
#include "coord/secrets.h"
#include "coord/store.h"
#include "fsys/files.h"
#include "ipv4/ipv4.h"
#include "jsontext/writer.h"

#include <array>
#include <stdexcept>

namespace tarnwick::benchstate {

namespace {

void check(const errs::Error& err, const char* what) {
    if (!err.ok()) throw std::runtime_error(std::string(what) + ": " + err.message());
}

// Public endpoints in 198.18.0.0/15 and local ones in 10.0.0.0/8, one of
// each per node, all distinct.
std::string publicEndpointFor(std::size_t i) {
    // 131072 is 2^17, the size of a /15, so the offset never leaves the block.
    return ipv4::formatEndpoint({ipv4::Addr{0xC6120000u} + static_cast<ipv4::Addr>(i % 131072), 41641});
}
std::string localEndpointFor(std::size_t i) {
    return ipv4::formatEndpoint({ipv4::Addr{0x0A000000u} + static_cast<ipv4::Addr>(i + 1), 41641});
}

}  // namespace

std::string publicKeyFor(std::uint64_t serial) {
    std::array<std::uint8_t, 32> bytes{};
    // Lowest byte first: serial 258 begins 2, 1, 0, so different serials give different keys.
    for (int b = 0; b < 8; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(serial >> (8 * b));
    bytes[31] = 0x5A;  // never all zero
    return codec::base64Encode(bytes);
}

std::unique_ptr<StateFixture> makeState(std::size_t nodes) {
    auto fixture = std::make_unique<StateFixture>();
    coord::DiskState& state = fixture->state;
    auto range = coord::normalizePrefix(RangeText);
    check(range.error(), "range");
    state.CIDR = ipv4::formatPrefix(*range);
    auto joinKey = coord::newJoinKey();
    check(joinKey.error(), "join key");
    state.JoinKey = *joinKey;

    state.Nodes.reserve(nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
        auto secrets = coord::newSecrets();
        check(secrets.error(), "secrets");
        state.Nodes.push_back(coord::DiskNode{std::move(secrets->id), std::move(secrets->token),
                                              "node-" + std::to_string(i), publicKeyFor(i),
                                              ipv4::formatAddr(range->addr + 1 + static_cast<ipv4::Addr>(i)),
                                              publicEndpointFor(i), {localEndpointFor(i)}, {}});
    }

    // The text goes in once; opening it and setting the stored range again
    // makes the store write state.json in its own layout.
    const std::string path = fsys::joinPath(fixture->dir.path(), "state.json");
    check(fsys::writeFileSynced(path, jsontext::toText(state, jsontext::Layout::Indented)), "write state");
    auto store = coord::Store::Open(fixture->dir.path());
    check(store.error(), "open store");
    check((*store)->SetRange(state.CIDR), "save state");
    // The store's own count must agree, or later figures would be for another size.
    if ((*store)->Range()->used != static_cast<std::int64_t>(nodes)) throw std::runtime_error("state: node count");
    return fixture;
}

}  // namespace tarnwick::benchstate
