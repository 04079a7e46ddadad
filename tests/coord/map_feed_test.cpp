#include "coord/map_feed.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

coord::Change range(int n) { return coord::RangeSet{std::to_string(n)}; }

std::vector<std::string> texts(const std::vector<coord::Change>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(std::get<coord::RangeSet>(c).cidr);
    return out;
}

}  // namespace

// A reader gets exactly the changes after the version it holds, while they
// are kept; a version too old or never made gets none.
TEST(MapFeed, ChangesSinceAVersionWhileKept) {
    coord::MapFeed feed;
    EXPECT_EQ(feed.since(0)->size(), 0u);
    for (int i = 1; i <= 3; ++i) feed.add(range(i));
    EXPECT_EQ(feed.version(), 3u);
    EXPECT_EQ(texts(*feed.since(0)), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(texts(*feed.since(2)), (std::vector<std::string>{"3"}));
    EXPECT_TRUE(feed.since(3)->empty());
    EXPECT_FALSE(feed.since(4));

    for (std::size_t i = 4; i <= coord::MapFeed::Kept + 10; ++i) feed.add(range(static_cast<int>(i)));
    const std::uint64_t now = feed.version();
    EXPECT_FALSE(feed.since(0));
    EXPECT_FALSE(feed.since(now - coord::MapFeed::Kept - 1));
    auto oldest = feed.since(now - coord::MapFeed::Kept);
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->size(), coord::MapFeed::Kept);
    EXPECT_EQ(texts(*oldest).back(), std::to_string(now));
}
