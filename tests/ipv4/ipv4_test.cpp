/*
 * Pins down the textual forms of IPv4 addresses, prefixes and endpoints: which texts the parsers
 * accept, and what the formatters write back. The lists of refused texts hold near misses, each
 * one small step away from a valid form. The address parser is also compared with a second,
 * simpler implementation on random text, so a disagreement over a form that is in none of the
 * lists can still show up.
 */
#include "ipv4/ipv4.h"

#include <gtest/gtest.h>

#include <random>

using namespace tarnwick;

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

// The parser against a plain model of a dotted quad, on many short texts of
// digits, dots and a few other characters.
TEST(Ipv4, AddressParserAgreesWithItsModel) {
    auto model = [](std::string_view text) -> std::optional<ipv4::Addr> {
        ipv4::Addr addr = 0;
        int parts = 0;
        std::size_t start = 0;
        while (true) {
            std::size_t dot = text.find('.', start);
            std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
            // The length limit comes before the digits are added up, so value is at most 999 and
            // cannot wrap. A leading zero is refused unless the part is just "0".
            if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
            unsigned value = 0;
            for (char c : part) {
                if (c < '0' || c > '9') return std::nullopt;
                value = value * 10 + unsigned(c - '0');
            }
            if (value > 255) return std::nullopt;
            addr = addr << 8 | value;
            if (++parts > 4) return std::nullopt;
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        if (parts != 4) return std::nullopt;
        return addr;
    };
    std::mt19937 random(7);
    // Dots and some digits are repeated to make them likelier, so more texts come close to a valid
    // address.
    const std::string alphabet = "0123456789....0125 a/";
    for (int i = 0; i < 200000; ++i) {
        std::string text(random() % 18, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        ASSERT_EQ(ipv4::parseAddr(text), model(text)) << "\"" << text << "\"";
    }
    for (ipv4::Addr a : {0u, 1u, 0x0A000001u, 0x64400001u, 0x7f000001u, 0xC0A80164u, 0xffffffffu}) {
        EXPECT_EQ(ipv4::parseAddr(ipv4::formatAddr(a)), a);
    }
}

TEST(Ipv4, Prefixes) {
    auto p = ipv4::parsePrefix("100.64.0.7/24");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bits, 24);
    // Host bits are accepted in the text; networkOf turns the final 7 into 0.
    EXPECT_EQ(ipv4::formatPrefix({ipv4::networkOf(*p), p->bits}), "100.64.0.0/24");
    for (std::string_view bad : {"100.64.0.0", "100.64.0.0/024", "100.64.0.0/33", "100.64.0.0/-1", "fd00::/64",
                                 "::ffff:100.64.0.0/120", "100.64.0.0/"}) {
        EXPECT_FALSE(ipv4::parsePrefix(bad)) << bad;
    }
}

TEST(Ipv4, Endpoints) {
    // A port may have a leading zero, unlike an address part or a prefix length.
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
