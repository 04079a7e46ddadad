#include "coord/address_pool.h"
#include "coord/errors.h"
#include "coord/range.h"

#include <gtest/gtest.h>

using namespace tarnwick;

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

// A pool of the prefix holding the addresses that these texts name; texts
// that are not dotted quads occupy nothing, as in the store.
coord::AddressPool poolWith(const ipv4::Prefix& p, std::initializer_list<const char*> addresses) {
    coord::AddressPool pool(p);
    for (const char* a : addresses) {
        if (auto addr = ipv4::parseAddr(a)) pool.take(*addr);
    }
    return pool;
}

TEST(AddressPool, LowestFreeAddressWins) {
    ipv4::Prefix p{0x64400000u, 24};
    EXPECT_EQ(ipv4::formatAddr(*poolWith(p, {}).lowestFree()), "100.64.0.1");
    EXPECT_EQ(ipv4::formatAddr(*poolWith(p, {"100.64.0.1", "100.64.0.3"}).lowestFree()), "100.64.0.2");
    // Unparsable, IPv6 and out-of-range addresses occupy nothing in range.
    EXPECT_EQ(ipv4::formatAddr(*poolWith(p, {"100.64.0.01", "::1", "10.0.0.1", "junk", "100.64.1.1"}).lowestFree()),
              "100.64.0.1");
    // A run past one word of bits, with a gap after it.
    coord::AddressPool run(p);
    for (ipv4::Addr a = 0x64400001u; a <= 0x64400050u; ++a) run.take(a);
    run.take(0x64400052u);
    EXPECT_EQ(ipv4::formatAddr(*run.lowestFree()), "100.64.0.81");
    // An unmasked prefix (only an edited file holds one) starts after its own address.
    EXPECT_EQ(ipv4::formatAddr(*poolWith({0x64400007u, 24}, {}).lowestFree()), "100.64.0.8");
}

TEST(AddressPool, FullRange) {
    ipv4::Prefix p{0x64400000u, 28};
    coord::AddressPool pool(p);
    for (int i = 1; i <= 13; ++i) pool.take(*ipv4::parseAddr("100.64.0." + std::to_string(i)));
    EXPECT_EQ(ipv4::formatAddr(*pool.lowestFree()), "100.64.0.14");
    pool.take(*ipv4::parseAddr("100.64.0.14"));
    pool.take(*ipv4::parseAddr("100.64.0.15"));  // the broadcast address is never a candidate
    auto full = pool.lowestFree();
    ASSERT_FALSE(full.ok());
    EXPECT_TRUE(full.error().is(coord::ErrPoolFull));
    EXPECT_EQ(full.error().message(), "IP range is full");
    // A range at the very top of the address space does not wrap around.
    EXPECT_FALSE(poolWith({0xfffffffeu, 31}, {}).lowestFree().ok());
    EXPECT_FALSE(poolWith({0xffffffffu, 32}, {}).lowestFree().ok());
    // A range wider than any that can be set (an edited file) still gives its lowest address.
    EXPECT_EQ(ipv4::formatAddr(*poolWith({0, 0}, {"0.0.0.1"}).lowestFree()), "0.0.0.2");
}

}  // namespace
