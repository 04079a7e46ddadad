#include "seedhash/seeded_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

using namespace tarnwick;

namespace {

using ID = std::array<std::uint8_t, 16>;

// Patterned IDs: the same first eight bytes, a counter in the last ones.
ID patterned(unsigned n) {
    ID id{};
    id.fill(0xab);
    id[14] = static_cast<std::uint8_t>(n >> 8);
    id[15] = static_cast<std::uint8_t>(n);
    return id;
}

TEST(SeededHash, IDsThatShareTheirFirstBytesSpreadOut) {
    const seedhash::SeededHash hash(0x0123456789abcdefULL);
    std::set<std::size_t> hashes, buckets;
    for (unsigned n = 0; n < 1000; ++n) {
        hashes.insert(hash(patterned(n)));
        buckets.insert(hash(patterned(n)) & 1023);
    }
    EXPECT_EQ(hashes.size(), 1000u);
    // A thousand keys in 1,024 buckets fill about 630 when spread at random.
    EXPECT_GT(buckets.size(), 550u);
}

TEST(SeededHash, TheSeedDecidesTheHash) {
    const seedhash::SeededHash a(1), sameAsA(1), b(2);
    const ID id = patterned(7);
    EXPECT_EQ(a(id), sameAsA(id));
    EXPECT_NE(a(id), b(id));
    EXPECT_NE(seedhash::newSeed(), seedhash::newSeed());
}

}  // namespace
