/*
 * Builds datagrams byte by byte and checks frame parsing, encoding and the hex text form of node
 * IDs. A header is 38 bytes: four magic bytes, a version, a type and two IDs of 16 bytes, with the
 * payload after it. idOf() and datagram() assemble this by hand, so that parse() meets bytes that
 * encode() did not make; a round trip then joins the two. Literal sizes such as 38 and 55 pin the
 * layout independently of the constants.
 */
#include "frame/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The middle bytes count up from 0x11, so a shifted or reversed copy shows, and the two ends tell
// source from destination.
frame::ID idOf(std::uint8_t first, std::uint8_t last) {
    frame::ID id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0x10 + i);
    id.front() = first;
    id.back() = last;
    return id;
}

// A well-formed header with the given type followed by payloadLen bytes.
Bytes datagram(std::uint8_t type, std::size_t payloadLen = 0) {
    Bytes b = {'T', 'R', 'W', 'K', 1, type};
    auto src = idOf(0xa1, 0xa2), dst = idOf(0xb1, 0xb2);
    b.insert(b.end(), src.begin(), src.end());
    b.insert(b.end(), dst.begin(), dst.end());
    // Multiples of 7 cut to one byte: byte 37 is 259 - 256 = 3.
    for (std::size_t i = 0; i < payloadLen; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
    return b;
}

TEST(FrameParse, RejectsInOrderWithExactMessages) {
    struct Case {
        std::string name;
        Bytes input;
        std::string message;
    };
    // The length is judged first, then magic and version, then the type. That is why 37 bytes of
    // 0xff are a short frame, and a frame with version 0 and type 9 is refused without its type
    // being named.
    std::vector<Case> cases = {
        {"empty", {}, "short frame"},
        {"37 bytes of a good header", [] { auto b = datagram(5); b.pop_back(); return b; }(), "short frame"},
        {"37 bytes of garbage", Bytes(37, 0xff), "short frame"},
        {"version 2", [] { auto b = datagram(5); b[4] = 2; return b; }(), "unknown frame"},
        {"version 0 with a bad type", [] { auto b = datagram(9); b[4] = 0; return b; }(), "unknown frame"},
        {"38 zero bytes", Bytes(38, 0), "unknown frame"},
        {"type 0", datagram(0), "unknown frame type 0"},
        {"type 6", datagram(6, 3), "unknown frame type 6"},
        {"type 255", datagram(255), "unknown frame type 255"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        auto b = datagram(5, 2);
        b[i] ^= 0x20;  // 'T' becomes 't' and so on: one magic byte differs
        cases.push_back({"magic byte " + std::to_string(i), b, "unknown frame"});
    }
    for (const auto& c : cases) {
        auto r = frame::parse(c.input);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
        // parseHeader() must refuse the same inputs in the same words.
        auto h = frame::parseHeader(c.input);
        ASSERT_FALSE(h.ok()) << c.name;
        EXPECT_EQ(h.error().message(), c.message) << c.name;
    }
}

TEST(FrameParse, AcceptsEveryKnownType) {
    for (std::uint8_t type = frame::TypeStun; type <= frame::TypeData; ++type) {
        auto b = datagram(type, 5);
        auto r = frame::parse(b);
        ASSERT_TRUE(r.ok()) << int(type) << ": " << r.error().message();
        EXPECT_EQ(r->Type, type);
        EXPECT_EQ(r->Src, idOf(0xa1, 0xa2));
        EXPECT_EQ(r->Dst, idOf(0xb1, 0xb2));
        EXPECT_EQ(r->Payload, Bytes(b.begin() + 38, b.end()));
    }
}

TEST(FrameParse, HeaderOnlyDatagramHasAnEmptyPayload) {
    auto b = datagram(frame::TypeData);
    ASSERT_EQ(b.size(), frame::HeaderLen);
    auto r = frame::parse(b);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Type, frame::TypeData);
    EXPECT_TRUE(r->Payload.empty());
}

TEST(FrameParse, PayloadIsACopyOfTheInput) {
    auto b = datagram(frame::TypeData, 100);
    const Bytes expected(b.begin() + 38, b.end());
    auto r = frame::parse(b);
    ASSERT_TRUE(r.ok());
    // Overwriting the input would change a payload that only pointed into it.
    std::fill(b.begin(), b.end(), 0);
    EXPECT_EQ(r->Payload, expected);
}

TEST(FrameEncode, WritesMagicVersionTypeBothIDsAndThePayload) {
    frame::Frame f{frame::TypeStunResp, {}, idOf(0xc1, 0xc2), Bytes(17, 0x5a)};
    auto out = frame::encode(f);
    ASSERT_EQ(out.size(), 55u);
    Bytes expected = {0x54, 0x52, 0x57, 0x4b, 1, 2};
    // The source ID was left at zero, so 16 zero bytes come before the destination.
    expected.insert(expected.end(), 16, 0);
    expected.insert(expected.end(), f.Dst.begin(), f.Dst.end());
    expected.insert(expected.end(), 17, 0x5a);
    EXPECT_EQ(out, expected);
}

// encode() does not check the type as parse() does, so choosing a known one is up to the caller.
TEST(FrameEncode, WritesAnyTypeUnchecked) {
    auto out = frame::encode({200, {}, {}, {}});
    ASSERT_EQ(out.size(), frame::HeaderLen);
    EXPECT_EQ(out[5], 200);
}

TEST(FrameEncode, RoundTripsThroughParse) {
    for (std::uint8_t type = frame::TypeStun; type <= frame::TypeData; ++type) {
        // 65497 plus the 38 header bytes gives 65535, the largest length 16 bits can hold.
        for (std::size_t len : {0u, 1u, 1200u, 65497u}) {
            Bytes payload(len);
            for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<std::uint8_t>(i ^ type);
            frame::Frame f{type, idOf(type, 1), idOf(2, type), payload};
            auto encoded = frame::encode(f);
            ASSERT_EQ(encoded.size(), frame::HeaderLen + len);
            auto back = frame::parse(encoded);
            ASSERT_TRUE(back.ok()) << back.error().message();
            EXPECT_EQ(*back, f) << int(type) << " " << len;
        }
    }
}

TEST(FrameID, ParsesExactly32LowercaseHexDigits) {
    const std::string lower = "00112233445566778899aabbccddeeff";
    auto l = frame::parseID(lower);
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l->front(), 0x00);
    // Two digits make a byte, so byte 10 comes from digits 20 and 21, counted from zero.
    EXPECT_EQ((*l)[10], 0xaa);
    EXPECT_EQ(l->back(), 0xff);
    EXPECT_EQ(frame::formatID(*l), lower);
}

// An ID in upper case is not an ID's text; folded, as the edges that take
// either case fold it, it is the same ID. Folding touches nothing else.
TEST(FrameID, UpperCaseParsesOnlyOnceFolded) {
    const std::string lower = "00112233445566778899aabbccddeeff";
    struct Case {
        std::string text;
        bool parses;
        bool parsesFolded;
    };
    // G is no hex digit in either case, and folding cannot mend the text with only 31 digits.
    const Case cases[] = {
        {lower, true, true},
        {"00112233445566778899AABBCCDDEEFF", false, true},
        {"00112233445566778899aAbBcCdDeEfF", false, true},
        {"00112233445566778899AABBCCDDEEFG", false, false},
        {"00112233445566778899AABBCCDDEEF", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame::parseID(c.text).ok(), c.parses) << c.text;
        auto folded = frame::parseID(frame::foldIDCase(c.text));
        EXPECT_EQ(folded.ok(), c.parsesFolded) << c.text;
        if (folded.ok()) {
            EXPECT_EQ(frame::formatID(*folded), lower) << c.text;
        }
    }
    // Only A to F are lowered: G stays, and so do the two UTF-8 bytes of an accented letter.
    EXPECT_EQ(frame::foldIDCase("AF Gz\xC3\x89-09"), "af Gz\xC3\x89-09");
}

TEST(FrameID, RejectsEverythingElse) {
    const std::string good = "00112233445566778899aabbccddeeff";
    // Several of these are exactly 32 characters long, such as the ones with 0x, a plus sign, a
    // dash or a final zero byte, so checking the length alone would let them through.
    for (const std::string& bad : {
             std::string(), good.substr(1), good + "0", good + "00", " " + good, good + " ", "0x" + good.substr(2),
             "+" + good.substr(1), "g" + good.substr(1), good.substr(0, 16) + "-" + good.substr(17),
             std::string(good.data(), 31) + std::string(1, '\0')}) {
        auto r = frame::parseID(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(), "invalid node id") << bad;
    }
}

TEST(FrameID, FormatsLowercaseHighHalfFirst) {
    EXPECT_EQ(frame::formatID({}), std::string(32, '0'));
    frame::ID id{};
    id.front() = 0xAB;
    // 0x0F must keep its leading zero, or the text would be shorter than 32 digits.
    id.back() = 0x0F;
    auto text = frame::formatID(id);
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.substr(0, 2), "ab");
    EXPECT_EQ(text.substr(30), "0f");
}

}  // namespace
