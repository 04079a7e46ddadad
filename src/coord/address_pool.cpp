/*
 * A bitmap starts all clear, take sets bits and lowestFree finds the first clear one; no method
 * clears a bit, so a released address returns only with a newly built pool.
 */
#include "coord/address_pool.h"

#include "coord/errors.h"
#include "coord/range.h"

#include <algorithm>
#include <bit>

namespace tarnwick::coord {

AddressPool::AddressPool(const ipv4::Prefix& prefix) {
    // 64-bit bounds, so that a prefix at the top of the space cannot wrap.
    first_ = std::uint64_t{prefix.addr} + 1;
    const std::uint64_t last = broadcast(prefix);
    // A /24 gives 255 - 1 = 254 candidates; a /32 gives 0, where the bare subtraction would wrap.
    count_ = std::min(last > first_ ? last - first_ : 0, MaxBits);
    words_.assign((count_ + 63) / 64, 0);
}

void AddressPool::take(ipv4::Addr addr) {
    if (addr < first_ || addr - first_ >= count_) return;
    const std::uint64_t bit = addr - first_;
    words_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

errs::Result<ipv4::Addr> AddressPool::lowestFree() const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
        if (words_[w] == ~std::uint64_t{0}) continue;
        const std::uint64_t bit = w * 64 + static_cast<std::uint64_t>(std::countr_one(words_[w]));
        // Spare bits past count_ stay clear: with all 254 of a /24 held, bit is 254 and fails this
        // test.
        if (bit < count_) return static_cast<ipv4::Addr>(first_ + bit);
    }
    return errs::Error::of(ErrPoolFull);
}

}  // namespace tarnwick::coord
