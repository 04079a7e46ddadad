// The addresses of one range that nodes hold, kept up to date as nodes join,
// so that picking the next address never walks the node list.
#pragma once

#include "errs/error.h"
#include "ipv4/ipv4.h"

#include <cstdint>
#include <vector>

namespace tarnwick::coord {

// One bit per candidate address of the range: from the address after the
// prefix's own up to the one before its broadcast address. Ranges wider than
// 2^24 addresses (only an edited state file holds one) keep bits for their
// lowest 2^24 addresses, which no number of nodes that fits in memory fills.
class AddressPool {
public:
    explicit AddressPool(const ipv4::Prefix& prefix);

    // Marks addr as held; addresses outside the candidates play no part.
    void take(ipv4::Addr addr);
    // The lowest candidate that no node holds; ErrPoolFull when none is left.
    errs::Result<ipv4::Addr> lowestFree() const;

private:
    static constexpr std::uint64_t MaxBits = std::uint64_t{1} << 24;

    std::uint64_t first_;  // the first candidate
    std::uint64_t count_;  // candidates with a bit
    std::vector<std::uint64_t> words_;
};

}  // namespace tarnwick::coord
