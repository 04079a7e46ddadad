/*
 * Checks how the coordinator makes and compares its secrets: node IDs and tokens, the join key,
 * and a node's proof by token or by MAC. The store tests work through a temporary directory: a
 * store opened on it reads state.json, and the test compares the store's answers or the file's
 * bytes with what it expects. Where a test writes state.json by hand, it does so before opening
 * the store, because the nodes being checked come from that file.
 */
#include "coord/secrets.h"
#include "coord/store.h"
#include "codec/hex.h"
#include "support/proof_example.h"
#include "support/tempdir.h"
#include "support/state_dir.h"

#include <gtest/gtest.h>

#include <regex>

using namespace tarnwick;

namespace {

using testsupport::readAll;
using testsupport::TempDir;
using testsupport::writeAll;

bool isLowerHex(const std::string& s, std::size_t n) {
    // regex_match must cover the whole string, so this checks the length too: with n = 32, neither
    // 31 nor 33 digits pass, nor does an upper-case letter.
    return std::regex_match(s, std::regex("[0-9a-f]{" + std::to_string(n) + "}"));
}

TEST(SecretEqual, TrueOnlyForTheSameNonEmptyBytes) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // Two empty strings count as different, so a secret that was never set cannot be matched by
    // presenting nothing. The strings with a zero byte need their length given, or they would end
    // at "a".
    const Case cases[] = {
        {"abc", "abc", true},   {"", "", false},      {"abc", "abC", false},
        {"abc", "ab", false},   {"abc", "abd", false}, {"xbc", "abc", false},
        {std::string("a\0b", 3), std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) EXPECT_EQ(coord::secretEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(NewSecrets, FormAndFreshness) {
    auto a = coord::newSecrets();
    auto b = coord::newSecrets();
    // The values may be read only on success, so a failure ends the test here.
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(isLowerHex(a->id, 32));
    EXPECT_TRUE(isLowerHex(a->token, 64));
    EXPECT_NE(a->id, b->id);
    EXPECT_NE(a->token, b->token);
}

TEST(EnsureJoinKey, GeneratedKeyIsSavedOnceAndKept) {
    TempDir tmp;
    std::string key;
    {
        // The inner block destroys this store before the second one opens, so the key found later
        // must have come from the file.
        auto store = testsupport::openStore(tmp.path());
        // No key exists yet, and an empty guess must not match that absence.
        EXPECT_FALSE(store->CheckJoinKey(""));
        auto k = store->EnsureJoinKey("");
        ASSERT_TRUE(k.ok());
        key = *k;
        EXPECT_TRUE(isLowerHex(key, 64));
    }
    // Taken before the second store opens. The text shows a changed key, while the time can reveal
    // a rewrite with the same bytes.
    auto stamp = std::filesystem::last_write_time(tmp / "state.json");
    std::string before = readAll(tmp / "state.json");
    auto store = testsupport::openStore(tmp.path());
    EXPECT_EQ(*store->EnsureJoinKey(""), key);
    EXPECT_EQ(readAll(tmp / "state.json"), before);
    EXPECT_EQ(std::filesystem::last_write_time(tmp / "state.json"), stamp);
    EXPECT_TRUE(store->CheckJoinKey(key));
}

TEST(EnsureJoinKey, OverrideIsStoredAsGivenAndAlwaysSaved) {
    TempDir tmp;
    auto store = testsupport::openStore(tmp.path());
    ASSERT_EQ(*store->EnsureJoinKey(" Key "), " Key ");
    // With the file gone, only a real second save can bring it back for the comparison below.
    std::filesystem::remove(tmp / "state.json");
    ASSERT_EQ(*store->EnsureJoinKey(" Key "), " Key ");  // same key: written again
    EXPECT_EQ(readAll(tmp / "state.json"), "{\n  \"authKey\": \" Key \"\n}\n");
    EXPECT_TRUE(store->CheckJoinKey(" Key "));
    // Each wrong key differs only in spaces or case, or is empty, so trimming or case folding on
    // either side would let one through.
    for (std::string wrong : {"Key", " key ", " Key", "", " Key  "}) EXPECT_FALSE(store->CheckJoinKey(wrong)) << wrong;
}

TEST(Authorize, MatchesIdAndTokenExactly) {
    TempDir tmp;
    std::string id(32, 'a'), token(64, 'b');
    writeAll(tmp / "state.json", "{\"nodes\":[{\"id\":\"" + id + "\",\"token\":\"" + token + "\"}]}");
    auto store = testsupport::openStore(tmp.path());
    EXPECT_TRUE(store->Authorize({.nodeID = id, .token = token}));
    // As hex digits both IDs spell the same bytes, but IDs are matched as text.
    EXPECT_FALSE(store->Authorize({.nodeID = std::string(32, 'A'), .token = token}));
    EXPECT_FALSE(store->Authorize({.nodeID = id, .token = ""}));
    // The last 63 of the token's 64 characters: a partial token is refused.
    EXPECT_FALSE(store->Authorize({.nodeID = id, .token = token.substr(1)}));
    EXPECT_FALSE(store->Authorize({.nodeID = std::string(32, 'c'), .token = token}));
    EXPECT_FALSE(store->Authorize({.nodeID = "", .token = ""}));
}

// IDs of other forms reach the store only through an edited file; each is
// still found by exactly its own text, and of two equal IDs the first counts.
TEST(Authorize, IdsOfAnyFormInAnEditedFile) {
    TempDir tmp;
    const std::string hex = "0123456789abcdef0123456789abcdef";
    struct Stored {
        std::string id, token;
    };
    // Every token is different, so a match tells which entry was found. Several IDs are close to
    // hex: the same digits in upper case, one ending in "g", and one with a 33rd digit.
    const Stored stored[] = {
        {"0123456789ABCDEF0123456789ABCDEF", "upper"},
        {"node-7", "short"},
        {hex, "first"},
        {"", "empty"},
        {hex, "second"},
        {"0123456789abcdef0123456789abcdeg", "not-hex"},
        {hex + "0", "long"},
    };
    std::string nodes;
    for (const Stored& n : stored) {
        nodes += std::string(nodes.empty() ? "" : ",") + "{\"id\":\"" + n.id + "\",\"token\":\"" + n.token + "\"}";
    }
    writeAll(tmp / "state.json", "{\"nodes\":[" + nodes + "]}");
    auto store = testsupport::openStore(tmp.path());
    for (const Stored& n : stored) {
        // "second" is refused because "first" has the same ID and stands earlier. The empty ID
        // does pass here, since the file holds a node with that ID and a token that isn't empty.
        EXPECT_EQ(store->Authorize({.nodeID = n.id, .token = n.token}).has_value(), n.token != "second")
            << n.id << " " << n.token;
    }
    // Only the last letter is upper case, so this text equals neither the upper-case ID nor the
    // lower-case one.
    EXPECT_FALSE(store->Authorize({.nodeID = "0123456789abcdef0123456789abcdeF", .token = "upper"}));
    EXPECT_FALSE(store->Authorize({.nodeID = "node-8", .token = "short"}));
    // The other forms hold no packed value.
    EXPECT_FALSE(store->Authorize({.nodeID = std::string(32, '0'), .token = "upper"}));
}

// The worked example's MAC proves the example token of the example node, and
// nothing else does: not another node's token, nor a message or MAC changed
// in one bit.
TEST(AuthorizeProof, ChecksTheMacAgainstTheNodesCurrentToken) {
    namespace example = testsupport::proofexample;
    TempDir tmp;
    const std::string id(example::NodeID), token(example::Token), other(32, 'c');
    writeAll(tmp / "state.json", "{\"nodes\":[{\"id\":\"" + id + "\",\"token\":\"" + token + "\"},{\"id\":\"" +
                                     other + "\",\"token\":\"" + std::string(64, 'd') + "\"}]}");
    auto store = testsupport::openStore(tmp.path());
    const auto message = *codec::hexDecode(example::MessageHex);
    const auto mac = *codec::hexDecode(example::MacHex);
    EXPECT_TRUE(store->AuthorizeProof(id, message, mac));

    // Takes its bytes by value, so message and mac stay intact for the later checks. XOR with 1
    // turns over the lowest bit of the chosen byte.
    auto flipped = [](std::vector<std::uint8_t> bytes, std::size_t at) {
        bytes[at] ^= 1;
        return bytes;
    };
    // This node exists but has another token; the next ID belongs to no node at all.
    EXPECT_FALSE(store->AuthorizeProof(other, message, mac));
    EXPECT_FALSE(store->AuthorizeProof(std::string(32, 'e'), message, mac));
    EXPECT_FALSE(store->AuthorizeProof(id, flipped(message, message.size() - 1), mac));
    EXPECT_FALSE(store->AuthorizeProof(id, message, flipped(mac, 0)));
    // A correct beginning is not enough: the first 31 bytes of the right MAC are refused, and so
    // is an empty one.
    EXPECT_FALSE(store->AuthorizeProof(id, message, std::span(mac).first(31)));
    EXPECT_FALSE(store->AuthorizeProof(id, message, {}));
}

}  // namespace
