// The set of addresses in use that one allocation builds from the node list.
#pragma once

#include "ipv4/ipv4.h"

#include <cstddef>
#include <vector>

namespace coord {

// A hash set of IPv4 addresses with open addressing in one block of memory,
// sized when it is made for the addresses it will hold: building it for many
// nodes costs one allocation rather than one per address, and neighbouring
// addresses, as a range filled from its bottom holds them, lie in
// neighbouring slots.
class AddressSet {
public:
    explicit AddressSet(std::size_t expected);

    void insert(ipv4::Addr addr);
    bool contains(ipv4::Addr addr) const;

private:
    // Folding the high half in keeps runs of neighbouring addresses together
    // while addresses that differ only above the mask spread out.
    std::size_t home(ipv4::Addr addr) const { return (addr ^ (addr >> 16)) & mask_; }

    std::vector<ipv4::Addr> slots_;  // 0 marks an empty slot
    std::size_t mask_;
    bool hasZero_ = false;  // 0.0.0.0 itself, which no slot can hold
};

}  // namespace coord
