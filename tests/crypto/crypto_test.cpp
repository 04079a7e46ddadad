/*
 * Compares SHA-256, HMAC-SHA256 and the constant-time comparison with fixed expected answers.
 * Small helpers build the input bytes, and each digest or MAC is turned into hex and compared with
 * lower-case text, so these tests also rely on the codec's spelling. For the comparison only the
 * answer is checked, not the time it takes.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/hex.h"

using namespace tarnwick;

namespace {

// Reads the result without checking it, so the argument must be valid hex.
std::vector<std::uint8_t> fromHex(std::string_view hex) { return *codec::hexDecode(hex); }
// The parentheses matter: braces would ask for a list of two elements instead of n copies of byte.
std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t n) { return std::vector<std::uint8_t>(n, byte); }
std::vector<std::uint8_t> textBytes(std::string_view text) { return {text.begin(), text.end()}; }

// The published examples of SHA-256 (FIPS 180-2, appendix B).
TEST(Sha256, PublishedExamples) {
    struct Case {
        std::vector<std::uint8_t> data;
        std::string digest;
    };
    // The lengths reach different padding paths for 64-byte blocks. The 56-byte text needs at
    // least 9 more bytes for padding, 65 in all, and so spills into a second block. A million
    // bytes fill exactly 15625 blocks, leaving the padding a block of its own.
    const Case cases[] = {
        {textBytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {textBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {repeated('a', 1'000'000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case& c : cases) {
        auto digest = crypto::sha256(c.data);
        // A failure ends the whole test, so later cases do not run and no missing digest is read.
        ASSERT_TRUE(digest.ok()) << digest.error().message();
        EXPECT_EQ(codec::hexEncode(*digest), c.digest) << c.data.size() << " bytes";
    }
}

// RFC 4231's test cases, but for case 5, whose output is truncated: short
// keys, a key shorter than the output, and keys longer than the hash's block,
// which are hashed first.
TEST(HmacSha256, Rfc4231Cases) {
    struct Case {
        // Kept because the table skips a number, so a position in it would not name the case.
        int number;
        std::vector<std::uint8_t> key, data;
        std::string mac;
    };
    // The keys are 20, 4, 20, 25, 131 and 131 bytes long. Only the last two exceed the 64-byte
    // block; HMAC fills the others up with zeros.
    const Case cases[] = {
        {1, repeated(0x0b, 20), textBytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {2, textBytes("Jefe"), textBytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {3, repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {4, fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {6, repeated(0xaa, 131), textBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {7, repeated(0xaa, 131),
         textBytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
                   "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        auto mac = crypto::hmacSha256(c.key, c.data);
        ASSERT_TRUE(mac.ok()) << mac.error().message();
        EXPECT_EQ(codec::hexEncode(*mac), c.mac) << "case " << c.number;
    }
}

TEST(HmacSha256, EmptyKeyAndMessage) {
    // An empty key is accepted, not reported as an error; HMAC treats it as a block of zeros.
    auto mac = crypto::hmacSha256({}, {});
    ASSERT_TRUE(mac.ok()) << mac.error().message();
    EXPECT_EQ(codec::hexEncode(*mac), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(ConstantTimeEqual, TrueOnlyForTheSameBytes) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // Unlike coord::secretEqual, two empty inputs are equal here, so a caller for whom empty means
    // "no secret" must check that itself. The pair that differs only after a zero byte would look
    // equal to a comparison that stops there.
    const Case cases[] = {
        {"abc", "abc", true},  {"", "", true},         {"abc", "abC", false},
        {"abc", "ab", false},  {"xbc", "abc", false},  {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {std::string("a\0b", 3), std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crypto::constantTimeEqual(crypto::bytesOf(c.a), crypto::bytesOf(c.b)), c.equal)
            << c.a << " / " << c.b;
    }
}

}  // namespace
