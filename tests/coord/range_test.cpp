#include "coord/address_set.h"
#include "coord/errors.h"
#include "coord/range.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(NormalizePrefix, AcceptsAndMasks) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {" \t100.64.0.7/24\n ", "100.64.0.0/24"}, {"10.0.0.0/8", "10.0.0.0/8"},
        {"100.64.0.0/28", "100.64.0.0/28"},       {"0.1.0.0/16", "0.1.0.0/16"},
        {"240.0.0.0/8", "240.0.0.0/8"},           {"\xc2\xa0" "192.168.1.9/16\xe3\x80\x80", "192.168.0.0/16"},
    };
    for (const auto& c : cases) {
        auto p = coord::normalizePrefix(c.in);
        ASSERT_TRUE(p.ok()) << c.in << ": " << p.error().message();
        EXPECT_EQ(ipv4::formatPrefix(*p), c.out);
    }
}

TEST(NormalizePrefix, RefusesWithDetail) {
    const std::string syntax = "invalid IP range: use an IPv4 CIDR such as 100.64.0.0/24";
    const std::string length = "invalid IP range: prefix length must be /8 through /28";
    const std::string network = "invalid IP range: that network cannot be used";
    struct Case {
        std::string in, message;
    };
    const Case cases[] = {
        {"10.0.0.0/7", length},          {"100.64.0.0/29", length},   {"100.64.0.0/33", syntax},
        {"100.64.0.0", syntax},          {"100.064.0.0/24", syntax},  {"100.64.0.0/024", syntax},
        {"fd00::/64", syntax},           {"::ffff:100.64.0.0/120", syntax}, {"", syntax},
        {"127.0.0.0/8", network},        {"127.5.0.0/16", network},   {"224.0.0.0/8", network},
        {"239.255.0.0/16", network},     {"0.0.0.0/8", network},      {"0.0.0.255/8", network},
    };
    for (const auto& c : cases) {
        auto p = coord::normalizePrefix(c.in);
        ASSERT_FALSE(p.ok()) << c.in;
        EXPECT_EQ(p.error().message(), c.message) << c.in;
        EXPECT_TRUE(p.error().is(coord::ErrBadRange));
    }
}

TEST(Range, CountsAndBroadcast) {
    EXPECT_EQ(coord::usableCount(8), 16777214);
    EXPECT_EQ(coord::usableCount(16), 65534);
    EXPECT_EQ(coord::usableCount(24), 254);
    EXPECT_EQ(coord::usableCount(28), 14);
    EXPECT_EQ(coord::broadcast({0x64400000u, 24}), 0x644000ffu);
    EXPECT_EQ(coord::broadcast({0x64400005u, 30}), 0x64400007u);  // not masked first
    EXPECT_EQ(coord::broadcast({0, 0}), 0xffffffffu);
}

std::vector<coord::nodeDisk> nodesAt(std::initializer_list<const char*> addresses) {
    std::vector<coord::nodeDisk> nodes;
    for (const char* a : addresses) {
        coord::nodeDisk n;
        n.Address = a;
        nodes.push_back(n);
    }
    return nodes;
}

TEST(Allocate, LowestFreeAddressWins) {
    ipv4::Prefix p{0x64400000u, 24};
    EXPECT_EQ(ipv4::formatAddr(*coord::allocate(p, {})), "100.64.0.1");
    EXPECT_EQ(ipv4::formatAddr(*coord::allocate(p, nodesAt({"100.64.0.1", "100.64.0.3"}))), "100.64.0.2");
    // Unparsable, IPv6 and out-of-range addresses occupy nothing in range.
    EXPECT_EQ(ipv4::formatAddr(*coord::allocate(p, nodesAt({"100.64.0.01", "::1", "10.0.0.1", "junk"}))),
              "100.64.0.1");
}

TEST(Allocate, FullRange) {
    ipv4::Prefix p{0x64400000u, 28};
    std::vector<coord::nodeDisk> nodes;
    for (int i = 1; i <= 13; ++i) nodes.push_back(nodesAt({"100.64.0.0"})[0]), nodes.back().Address = "100.64.0." + std::to_string(i);
    EXPECT_EQ(ipv4::formatAddr(*coord::allocate(p, nodes)), "100.64.0.14");
    nodes.push_back(nodesAt({"100.64.0.14"})[0]);
    auto full = coord::allocate(p, nodes);
    ASSERT_FALSE(full.ok());
    EXPECT_TRUE(full.error().is(coord::ErrPoolFull));
    EXPECT_EQ(full.error().message(), "IP range is full");
    // A range at the very top of the address space does not wrap around.
    EXPECT_FALSE(coord::allocate({0xfffffffeu, 31}, {}).ok());
}

// The set that allocation builds, against an ordered set, with the patterns
// that crowd an open-addressing table: runs of neighbours, addresses that
// differ only above any table mask, repeats, and 0.0.0.0.
TEST(AddressSet, HoldsExactlyWhatWasInserted) {
    std::vector<ipv4::Addr> inserted;
    for (ipv4::Addr a = 0x64400001u; a < 0x64400001u + 300; ++a) inserted.push_back(a);
    for (ipv4::Addr k = 1; k < 200; ++k) inserted.push_back(0x0A000005u + (k << 16));
    // 256 addresses that all have one home slot near the end of the table
    // (the 2,048 slots that about 950 addresses get), so probes run long and
    // wrap around to its start.
    for (ipv4::Addr net = 0x0B00; net < 0x0B10; ++net) {
        for (ipv4::Addr k = 0; k < 16; ++k) inserted.push_back((net << 16) | (k << 12) | (0x7F0u ^ (net & 0x7FF)));
    }
    for (ipv4::Addr k = 1; k < 200; ++k) inserted.push_back(k * 0x01010100u);
    inserted.insert(inserted.end(), {0u, 0xffffffffu, 0x64400001u, 0x64400001u});

    coord::AddressSet set(inserted.size());
    for (ipv4::Addr a : inserted) set.insert(a);
    const std::set<ipv4::Addr> model(inserted.begin(), inserted.end());
    for (ipv4::Addr a : inserted) {
        for (ipv4::Addr probe : {a - 1, a, a + 1, a ^ 0x00010000u, a ^ 0x80000000u}) {
            EXPECT_EQ(set.contains(probe), model.contains(probe)) << ipv4::formatAddr(probe);
        }
    }
}

}  // namespace
