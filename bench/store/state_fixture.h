// A data directory whose state file holds a given number of registered nodes,
// for the benchmarks of the store, the HTTP API and the server's memory.
#pragma once

#include "coord/state.h"
#include "support/tempdir.h"

#include <cstddef>
#include <memory>
#include <string>

namespace tarnwick::benchstate {

// Wide enough for every size the benchmarks use (4,194,302 usable addresses).
inline constexpr const char* RangeText = "100.64.0.0/10";

struct StateFixture {
    testsupport::TempDir dir;  // holds state.json; removed with the fixture
    coord::DiskState state;    // what state.json holds

    const coord::DiskNode& lastNode() const { return state.Nodes.back(); }
};

// A store state with `nodes` nodes, registered in order from the bottom of
// the range, each with a public and one local endpoint as a node publishes
// them after it joins. The nodes are made with the store's own secrets and
// key form; the store itself then writes state.json.
std::unique_ptr<StateFixture> makeState(std::size_t nodes);

// A canonical public key that no node of a fixture holds for serial numbers
// up to 2^32.
std::string publicKeyFor(std::uint64_t serial);

}  // namespace tarnwick::benchstate
