/*
 * Checks hostport::parseHostPort from both sides: accepted text must give the expected host and
 * port, refused text the exact error message, which repeats the text and ends in a reason.
 */
#include "hostport/host_port.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

TEST(HostPort, SplitsHostAndPort) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    // Brackets are taken off an IPv6 host, and the host may be empty. The port is limited by its
    // value and not by its digits, so 000080 is 80.
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080}, {"0.0.0.0:0", "0.0.0.0", 0},   {":65535", "", 65535},
        {"[::1]:443", "::1", 443},             {"[::]:1", "::", 1},           {"localhost:000080", "localhost", 80},
    };
    for (const Case& c : cases) {
        auto address = hostport::parseHostPort(c.text);
        ASSERT_TRUE(address.ok()) << c.text << ": " << address.error().message();
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
}

TEST(HostPort, RefusesMalformedTextSayingWhy) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // A bare ::1:80 is refused rather than split at its last colon. 65536 is one past the 16-bit
    // range, and the long run of nines overflows 64 bits too. Signs are refused even for -0, whose
    // value would fit.
    const Case cases[] = {
        {"", "missing port in address"},
        {"127.0.0.1", "missing port in address"},
        {"::1:80", "too many colons in address"},
        {"[::1:80", "missing ']' in address"},
        {"[::1]x:80", "missing ']' in address"},
        {"a]:80", "unexpected bracket in address"},
        {"host:", "invalid port"},
        {"host:65536", "invalid port"},
        {"host:99999999999999999999", "invalid port"},
        {"host:-1", "invalid port"},
        {"host:-0", "invalid port"},
        {"host:+80", "invalid port"},
        {"host:http", "invalid port"},
        {"host: 80", "invalid port"},
        {"host:80 ", "invalid port"},
    };
    for (const Case& c : cases) {
        auto address = hostport::parseHostPort(c.text);
        ASSERT_FALSE(address.ok()) << c.text;
        EXPECT_EQ(address.error().message(), "address " + std::string(c.text) + ": " + c.reason);
    }
}

}  // namespace
