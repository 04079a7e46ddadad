#include "coord/address_set.h"

#include <algorithm>
#include <bit>

namespace coord {

// At most half of the slots are ever used, so a probe ends soon.
AddressSet::AddressSet(std::size_t expected)
    : slots_(std::bit_ceil(std::max<std::size_t>(16, 2 * expected))), mask_(slots_.size() - 1) {}

void AddressSet::insert(ipv4::Addr addr) {
    if (addr == 0) {
        hasZero_ = true;
        return;
    }
    for (std::size_t i = home(addr);; i = (i + 1) & mask_) {
        if (slots_[i] == addr) return;
        if (slots_[i] == 0) {
            slots_[i] = addr;
            return;
        }
    }
}

bool AddressSet::contains(ipv4::Addr addr) const {
    if (addr == 0) return hasZero_;
    for (std::size_t i = home(addr);; i = (i + 1) & mask_) {
        if (slots_[i] == addr) return true;
        if (slots_[i] == 0) return false;
    }
}

}  // namespace coord
