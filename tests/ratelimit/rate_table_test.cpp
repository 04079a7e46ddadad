#include <gtest/gtest.h>

#include "ratelimit/rate_table.h"

using namespace tarnwick;
using namespace std::chrono_literals;
using ratelimit::Clock;
using ratelimit::RateTable;

namespace {

const Clock::time_point T0 = Clock::time_point{} + 1000h;

TEST(RateTable, BurstThenOnePerInterval) {
    RateTable table({20, 1s}, 100);
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(table.take("node", T0)) << i;
    EXPECT_EQ(table.take("node", T0), Clock::duration(1s));
    EXPECT_EQ(table.take("node", T0 + 400ms), Clock::duration(600ms));
    EXPECT_FALSE(table.take("node", T0 + 1s));
    EXPECT_EQ(table.take("node", T0 + 1s), Clock::duration(1s));  // a refused use is not counted
    EXPECT_FALSE(table.take("other", T0));                        // keys are apart
    // Paid off after the whole burst's time: a full burst again.
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(table.take("node", T0 + 22s)) << i;
    EXPECT_TRUE(table.take("node", T0 + 22s));
}

// Failures counted after the fact: checked first, charged only when they
// happen, refused for every use once over the limit.
TEST(RateTable, ChargedFailuresRefuseUntilTheRateAllowsOneMore) {
    RateTable table({10, 6s}, 100);
    EXPECT_FALSE(table.check("198.51.100.7", T0));
    for (int i = 0; i < 10; ++i) {
        ASSERT_FALSE(table.check("198.51.100.7", T0)) << i;
        table.charge("198.51.100.7", T0);
    }
    EXPECT_EQ(table.check("198.51.100.7", T0 + 1s), Clock::duration(5s));
    EXPECT_FALSE(table.check("198.51.100.7", T0 + 6s));
    table.charge("198.51.100.7", T0 + 6s);
    EXPECT_EQ(table.check("198.51.100.7", T0 + 6s), Clock::duration(6s));
    EXPECT_FALSE(table.check("203.0.113.1", T0));
}

// A stream of new keys never grows the table past its capacity; the keys
// in use stay while those seen least recently go.
TEST(RateTable, NewKeysReplaceTheLeastRecentWithinCapacity) {
    RateTable table({1, 1min}, 64);
    ASSERT_FALSE(table.take("kept", T0));
    for (int i = 0; i < 10000; ++i) {
        table.take("rotating-" + std::to_string(i), T0).reset();
        if (i % 32 == 0) {
            EXPECT_TRUE(table.take("kept", T0)) << i;  // touched, so kept, and still limited
        }
    }
    EXPECT_EQ(table.size(), 64u);
    EXPECT_FALSE(table.check("rotating-0", T0));  // evicted: as good as new
    EXPECT_TRUE(table.check("rotating-9999", T0));
}

}  // namespace
