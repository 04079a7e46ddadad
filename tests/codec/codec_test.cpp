/*
 * Pins down which hex and base64 text the codecs write and accept, and how text is escaped for
 * display. Good input is checked against exact output or a round trip, and malformed hex or base64
 * must be refused as a whole. displayText refuses nothing: it rewrites what it cannot show as it
 * stands.
 */
#include "codec/base64.h"
#include "codec/display.h"
#include "codec/hex.h"

#include <gtest/gtest.h>

#include <array>

using namespace tarnwick;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Hex, EncodesLowercaseAndDecodesStrictly) {
    EXPECT_EQ(codec::hexEncode(std::vector<std::uint8_t>{0xab, 0x00, 0x0f}), "ab000f");
    EXPECT_EQ(codec::hexDecode("AB000f"), (std::vector<std::uint8_t>{0xab, 0x00, 0x0f}));
    // An odd length, a 0x prefix, a space at either end and letters past f each give no value.
    for (std::string_view bad : {"a", "0x00", " 00", "zz", "00 "}) {
        EXPECT_FALSE(codec::hexDecode(bad)) << bad;
    }
}

// The lowercase decoder takes exactly the digits hexEncode writes, at
// exactly the length asked for.
TEST(Hex, LowercaseDecoderTakesOnlyWhatTheEncoderWrites) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // The target holds three bytes, so exactly six digits fit: "ab00" is too short and "ab000f00"
    // too long. "+b000f" has the right length but a sign in place of a digit.
    const Case cases[] = {
        {"ab000f", true}, {"AB000f", false}, {"ab000F", false}, {"ab00", false},  {"ab000f00", false},
        {"ab00 f", false}, {"ab000g", false}, {"", false},       {"+b000f", false},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 3> out{};
        EXPECT_EQ(codec::lowerHexDecodeTo(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0xab, 0x00, 0x0f}));
        }
    }
}

TEST(Base64, RoundTripsEveryTailLength) {
    // Lengths 0 to 6 meet each remainder modulo 3 at least twice, so no padding, one "=" and two
    // are all covered.
    for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto text = codec::base64Encode(bytes(s));
        EXPECT_EQ(codec::base64Decode(text), bytes(s)) << text;
    }
    EXPECT_EQ(codec::base64Encode(bytes("fo")), "Zm8=");
}

TEST(Base64, DecodingRules) {
    EXPECT_EQ(codec::base64Decode("Zm\r\n8="), bytes("fo"));  // line breaks skipped
    // "8" is 60 and "9" is 61 in the alphabet, differing only in the low two bits, which a
    // two-byte result drops.
    EXPECT_EQ(codec::base64Decode("Zm9="), bytes("fo"));      // spare bits ignored
    // In turn: padding left out, a space, the URL-safe alphabet, a lone digit, padding before a
    // digit, padding alone, and text after the padding.
    for (std::string_view bad : {"Zm8", "Zm 8=", "Zm-_", "Z===", "Zm=8", "====", "Zg==Zg=="}) {
        EXPECT_FALSE(codec::base64Decode(bad)) << bad;
    }
}

// The edges of every span that must be escaped, and their neighbours that
// must not.
TEST(Display, EscapesC1ControlsAndFormatCharactersOnly) {
    const char32_t escaped[] = {0x80,   0x9B,   0x9F,    0xAD,    0x600,   0x605,   0x61C,   0x6DD,   0x70F,
                                0x890,  0x8E2,  0x180E,  0x200B,  0x200F,  0x202A,  0x202E,  0x2060,  0x2064,
                                0x2066, 0x206F, 0xFEFF,  0xFFF9,  0xFFFB,  0x110BD, 0x110CD, 0x13430, 0x1343F,
                                0x1BCA0, 0x1BCA3, 0x1D173, 0x1D17A, 0xE0001, 0xE0020, 0xE007F};
    // 0x2065 sits in the one-character gap between the escaped 0x2064 and 0x2066.
    const char32_t shown[] = {0x7E,   0x7F,   0xA0,   0xAE,    0x5FF,  0x606,   0x200A,  0x2010, 0x2029,
                              0x202F, 0x2065, 0xFEFE, 0xFFFC,  0xFFFD, 0x110BE, 0x1D17B, 0xE0000, 0xE0002,
                              0xE001F, 0xE0080, 0x1F600, 0x10FFFF};
    for (char32_t c : escaped) EXPECT_TRUE(codec::escapedForDisplay(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : shown) EXPECT_FALSE(codec::escapedForDisplay(c)) << std::hex << static_cast<std::uint32_t>(c);

    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain name-1", "plain name-1"},
        {"evil\xc2\x9b" "2J", "evil\\u009b2J"},
        {"abc\xe2\x80\xae" "gpj.exe", "abc\\u202egpj.exe"},
        {"tag\xf3\xa0\x80\x81", "tag\\U000e0001"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"a\\u202eb", "a\\\\u202eb"},  // a typed escape cannot pass for a real one
        {"x\xff", "x\xef\xbf\xbd"},
    };
    for (const Case& c : cases) EXPECT_EQ(codec::displayText(c.in), c.out) << c.in;
}

}  // namespace
