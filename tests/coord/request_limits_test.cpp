#include <gtest/gtest.h>

#include "coord/api/request_limits.h"

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;

httpserve::Request from(const std::string& address) {
    httpserve::Request r;
    r.clientAddress = address;
    return r;
}

// One host of an IPv6 site may use any address of its /64: those count as one
// source, while IPv4 addresses count one by one.
TEST(RequestLimits, WrongKeysCountPerIPv4AddressAndPerIPv6Slash64) {
    coord::RequestLimits limits({3, 20, 1000ms, 0});
    for (const char* address : {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff::3"}) {
        ASSERT_FALSE(limits.joinRefused(from(address))) << address;
        limits.wrongKey(from(address));
    }
    for (int i = 0; i < 3; ++i) limits.wrongKey(from("203.0.113.1"));

    struct Case {
        const char* address;
        bool refused;
    };
    const Case cases[] = {
        {"2001:db8:1:2:abcd::77", true}, {"2001:db8:1:3::1", false}, {"203.0.113.1", true}, {"203.0.113.2", false},
    };
    for (const Case& c : cases) {
        auto wait = limits.joinRefused(from(c.address));
        EXPECT_EQ(wait.has_value(), c.refused) << c.address;
        if (wait) {
            EXPECT_GE(*wait, 1s);
            EXPECT_LE(*wait, 20s);  // a third of a minute: one more try of three a minute
        }
    }
}

TEST(RequestLimits, RegistrationsAreLimitedOnlyWhenAsked) {
    coord::RequestLimits unlimited({10, 20, 1000ms, 0});
    for (int i = 0; i < 1000; ++i) ASSERT_FALSE(unlimited.takeRegistration(from("203.0.113.1"))) << i;

    coord::RequestLimits limited({10, 20, 1000ms, 2});
    EXPECT_FALSE(limited.takeRegistration(from("203.0.113.1")));
    EXPECT_FALSE(limited.takeRegistration(from("203.0.113.1")));
    EXPECT_EQ(limited.takeRegistration(from("203.0.113.1")), std::chrono::seconds(30));
    EXPECT_FALSE(limited.takeRegistration(from("203.0.113.2")));
}

}  // namespace
