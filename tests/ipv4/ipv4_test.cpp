#include "ipv4/ipv4.h"

#include <gtest/gtest.h>

namespace {

TEST(Ipv4, AddressesParseStrictly) {
    EXPECT_EQ(ipv4::parseAddr("100.64.0.1"), 0x64400001u);
    EXPECT_EQ(ipv4::parseAddr("0.0.0.0"), 0u);
    EXPECT_EQ(ipv4::parseAddr("255.255.255.255"), 0xffffffffu);
    for (std::string_view bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.256", "1.2.3.-4", "1..3.4",
                                 " 1.2.3.4", "1.2.3.4 ", "::ffff:1.2.3.4", "1.2.3.4/"}) {
        EXPECT_FALSE(ipv4::parseAddr(bad)) << bad;
    }
    EXPECT_EQ(ipv4::formatAddr(0x64400001u), "100.64.0.1");
}

TEST(Ipv4, Prefixes) {
    auto p = ipv4::parsePrefix("100.64.0.7/24");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bits, 24);
    EXPECT_EQ(ipv4::formatPrefix({ipv4::networkOf(*p), p->bits}), "100.64.0.0/24");
    for (std::string_view bad : {"100.64.0.0", "100.64.0.0/024", "100.64.0.0/33", "100.64.0.0/-1", "fd00::/64",
                                 "::ffff:100.64.0.0/120", "100.64.0.0/"}) {
        EXPECT_FALSE(ipv4::parsePrefix(bad)) << bad;
    }
}

TEST(Ipv4, Endpoints) {
    auto e = ipv4::parseEndpoint("1.2.3.4:080");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->port, 80);
    EXPECT_TRUE(ipv4::parseEndpoint("1.2.3.4:0"));
    EXPECT_TRUE(ipv4::parseEndpoint("1.2.3.4:65535"));
    for (std::string_view bad : {"1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "01.2.3.4:80", "[1.2.3.4]:80",
                                 "[::ffff:1.2.3.4]:80", "1.2.3.4:+80", "1.2.3.4:80:1", "host:80",
                                 "1.2.3.4%eth0:80", "1.2.3.4:99999999999999999999"}) {
        EXPECT_FALSE(ipv4::parseEndpoint(bad)) << bad;
    }
    EXPECT_EQ(ipv4::formatEndpoint({0x7f000001u, 3478}), "127.0.0.1:3478");
}

}  // namespace
