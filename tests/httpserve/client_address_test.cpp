/*
 * Checks how httpserve::clientAddress finds the address a request came from, and how
 * parseAddressRange reads the ranges of proxies it trusts. X-Forwarded-For counts only when the
 * peer lies in such a range. Its hops are then taken from the last to the first, and the first one
 * outside the ranges is the client.
 */
#include <gtest/gtest.h>

#include "httpserve/client_address.h"

using namespace tarnwick;

namespace {

using boost::asio::ip::make_address;
using httpserve::AddressRange;

std::vector<AddressRange> ranges(std::initializer_list<const char*> texts) {
    std::vector<AddressRange> parsed;
    for (const char* text : texts) parsed.push_back(httpserve::parseAddressRange(text).value());
    return parsed;
}

TEST(ClientAddress, TakesTheNearestUntrustedHopOnlyFromATrustedPeer) {
    const auto proxies = ranges({"10.0.0.0/8", "::1"});
    struct Case {
        const char* peer;
        std::vector<httpserve::Header> headers;
        const char* client;
    };
    const Case cases[] = {
        {"198.51.100.9", {{"X-Forwarded-For", "203.0.113.5"}}, "198.51.100.9"},  // not a proxy: header ignored
        {"10.1.2.3", {}, "10.1.2.3"},
        {"10.1.2.3", {{"x-forwarded-for", "203.0.113.5"}}, "203.0.113.5"},
        // What the client wrote comes before what the proxies appended.
        {"10.1.2.3", {{"X-Forwarded-For", "1.1.1.1, 203.0.113.5, 10.9.9.9"}}, "203.0.113.5"},
        {"10.1.2.3", {{"X-Forwarded-For", "1.1.1.1"}, {"X-Forwarded-For", "203.0.113.5"}}, "203.0.113.5"},
        {"10.1.2.3", {{"X-Forwarded-For", "10.0.0.7, 10.0.0.8"}}, "10.0.0.7"},  // proxies all the way
        {"10.1.2.3", {{"X-Forwarded-For", "203.0.113.5, junk"}}, "10.1.2.3"},   // unreadable hop: the peer
        {"10.1.2.3", {{"X-Forwarded-For", "2001:db8::1"}}, "2001:db8::1"},
        {"::ffff:10.1.2.3", {{"X-Forwarded-For", "::ffff:203.0.113.5"}}, "203.0.113.5"},
        {"::ffff:198.51.100.9", {}, "198.51.100.9"},
        {"::1", {{"X-Forwarded-For", "203.0.113.5"}}, "203.0.113.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(httpserve::clientAddress(make_address(c.peer), c.headers, proxies), c.client) << c.peer;
    }
}

TEST(ClientAddress, ParsesRanges) {
    const auto range = httpserve::parseAddressRange("192.168.7.9/16").value();
    EXPECT_EQ(range.base.to_string(), "192.168.0.0");
    EXPECT_TRUE(range.contains(make_address("192.168.200.1")));
    EXPECT_TRUE(range.contains(make_address("::ffff:192.168.200.1")));
    EXPECT_FALSE(range.contains(make_address("192.169.0.1")));
    EXPECT_TRUE(httpserve::parseAddressRange("2001:db8::/32").value().contains(make_address("2001:db8:ffff::1")));
    EXPECT_TRUE(httpserve::parseAddressRange("0.0.0.0/0").value().contains(make_address("8.8.8.8")));
    for (const char* bad : {"", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/8x", "host", "10.0.0/8", "010.0.0.1", "1.2.3.4/-1"}) {
        EXPECT_FALSE(httpserve::parseAddressRange(bad).ok()) << bad;
    }
}

}  // namespace
