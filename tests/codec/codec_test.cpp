#include "codec/base64.h"
#include "codec/hex.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Hex, EncodesLowercaseAndDecodesStrictly) {
    EXPECT_EQ(codec::hexEncode(std::vector<std::uint8_t>{0xab, 0x00, 0x0f}), "ab000f");
    EXPECT_EQ(codec::hexDecode("AB000f"), (std::vector<std::uint8_t>{0xab, 0x00, 0x0f}));
    for (std::string_view bad : {"a", "0x00", " 00", "zz", "00 "}) {
        EXPECT_FALSE(codec::hexDecode(bad)) << bad;
    }
}

TEST(Base64, RoundTripsEveryTailLength) {
    for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto text = codec::base64Encode(bytes(s));
        EXPECT_EQ(codec::base64Decode(text), bytes(s)) << text;
    }
    EXPECT_EQ(codec::base64Encode(bytes("fo")), "Zm8=");
}

TEST(Base64, DecodingRules) {
    EXPECT_EQ(codec::base64Decode("Zm\r\n8="), bytes("fo"));  // line breaks skipped
    EXPECT_EQ(codec::base64Decode("Zm9="), bytes("fo"));      // spare bits ignored
    for (std::string_view bad : {"Zm8", "Zm 8=", "Zm-_", "Z===", "Zm=8", "====", "Zg==Zg=="}) {
        EXPECT_FALSE(codec::base64Decode(bad)) << bad;
    }
}

}  // namespace
