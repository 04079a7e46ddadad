/*
 * Checks httpserve::parseListenAddress, which splits the text into host and port, with accepted
 * texts in one test and refused ones in the other.
 */
#include "httpserve/listen_address.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

TEST(HttpListenAddress, SplitsHostAndPort) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080}, {"0.0.0.0:0", "0.0.0.0", 0}, {":65535", "", 65535},
        {"", "", 80},                          {"[::1]:443", "::1", 443},   {"[::]:1", "::", 1},
        {"localhost:000080", "localhost", 80},
    };
    for (const Case& c : cases) {
        auto address = httpserve::parseListenAddress(c.text);
        ASSERT_TRUE(address.ok()) << c.text << ": " << address.error().message();
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
}

TEST(HttpListenAddress, RefusesMalformedText) {
    for (const char* text : {"127.0.0.1", "::1:80", "[::1:80", "[::1]x:80", "a]:80", "host:", "host:65536",
                             "host:-1", "host:+80", "host:http", "host: 80"}) {
        auto address = httpserve::parseListenAddress(text);
        EXPECT_FALSE(address.ok()) << text;
        if (!address.ok()) {
            // Only the start, which repeats the given text, is compared; the wording of the reason
            // is left open.
            EXPECT_TRUE(address.error().message().starts_with("address " + std::string(text) + ": "));
        }
    }
}

}  // namespace
