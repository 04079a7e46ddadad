/*
 * Pins down how public keys and hostnames are normalised, then drives a store through
 * registration, token checks, endpoint updates, removal, join key rotation and failed or
 * concurrent saves. The fixture opens a store on a fresh directory and sets a small range. Tests
 * then register nodes, keep the texts of the returned records, and trade an ID and token for the
 * checked identity that endpoint and netmap calls take. Results are read back from memory, and
 * where lasting effect matters also from state.json or from a second store opened on the same
 * directory.
 */
#include "codec/base64.h"
#include "support/netmap_view.h"
#include "support/keys.h"
#include "support/node_texts.h"
#include "coord/errors.h"
#include "coord/registration_input.h"
#include "coord/store.h"
#include "support/tempdir.h"
#include "support/state_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace tarnwick;

namespace {

using testsupport::NodeTexts;
using testsupport::publicKeyFor;

using testsupport::readAll;
using testsupport::textsOf;
using testsupport::TempDir;
using testsupport::authorized;

TEST(CanonicalKey, AcceptedForms) {
    const std::string canon = publicKeyFor(7);  // "BwAA...AAA="
    struct Case {
        std::string in;
    };
    // Line breaks inside the key are tolerated, as in wrapped base64. The second offset counts the
    // two characters inserted before it, so that break falls after 28 characters of the key.
    std::string withBreaks = canon;
    withBreaks.insert(10, "\r\n");
    withBreaks.insert(30, "\n");
    // 32 bytes are 256 bits, but 43 base64 characters carry 258, so the last one has two bits that
    // decode to nothing. 'A' is 000000 and 'B' is 000001, hence both texts give the same bytes.
    // The result must be the one canonical text, or the same key could pass for two different
    // ones.
    std::string spareBits = canon;
    spareBits[42] = 'B';  // the last data character differs only in its spare bits
    for (const std::string& in : {canon, " \t" + canon + "\n ", withBreaks, spareBits}) {
        auto k = coord::canonicalKey(in);
        ASSERT_TRUE(k.ok()) << in;
        EXPECT_EQ(*k, canon);
    }
}

TEST(CanonicalKey, RefusedForms) {
    const std::string canon = publicKeyFor(7);
    // The bytes fb fb fb encode as "+/v7", so the text is sure to hold both characters that the
    // URL-safe alphabet replaces. Length and padding stay right, leaving the alphabet as the sole
    // reason for refusal.
    std::string urlSafe = codec::base64Encode(std::vector<std::uint8_t>(32, 0xfb));
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    // Encodings of 31, 32 and 33 bytes are all 44 characters long, so the text's length cannot
    // tell them apart; the decoded size has to be checked. A blank inside is refused although line
    // breaks there are accepted.
    const std::string refused[] = {
        canon.substr(0, 43),                                               // no padding
        urlSafe,                                                           // URL-safe alphabet
        codec::base64Encode(std::vector<std::uint8_t>(31, 1)),            // 31 bytes
        codec::base64Encode(std::vector<std::uint8_t>(33, 1)),            // 33 bytes
        canon.substr(0, 20) + " " + canon.substr(20),                      // blank inside
        "",
    };
    for (const auto& in : refused) {
        auto k = coord::canonicalKey(in);
        ASSERT_FALSE(k.ok()) << in;
        EXPECT_TRUE(k.error().is(coord::ErrBadKey));
    }
}

TEST(CleanHostname, DropsControlsReplacesBadBytesTrimsAndCapsTheLength) {
    const std::string four = "\xf0\x9f\x98\x80";
    struct Case {
        std::string in, out;
    };
    // The cap counts characters, not bytes: 62 x's and the four-byte character make 63 characters
    // in 66 bytes, and the character is kept whole. Trimming comes before controls are dropped, so
    // the blanks shielded by NULs survive as " x ". The fallback to "node" comes last, since a
    // name made of controls alone also ends there. U+0085 stays, so dropping controls does not
    // extend to that one.
    const Case cases[] = {
        {"", "node"},
        {"   ", "node"},
        {"\x01\x02\x7f", "node"},
        {"a\tb", "ab"},
        {std::string(100, 'x'), std::string(63, 'x')},
        {std::string(62, 'x') + four + "tail", std::string(62, 'x') + four},
        {std::string("\0 x \0", 5), " x "},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"a\xc2\x85" "b", "a\xc2\x85" "b"},
        {"  web-01 ", "web-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(coord::cleanHostname(c.in), c.out) << c.in;
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        store = testsupport::openStore(tmp.path());
        // A /28 leaves 14 usable addresses, .1 through .14, few enough to fill in a test. Setting
        // it also writes state.json, which later tests compare against.
        ASSERT_TRUE(store->SetRange("100.64.0.0/28").ok());
    }
    // With the default empty token, registering a known key counts as coming without its token and
    // replaces it; pass the current token to keep it. A failure is recorded but does not stop the
    // test, which goes on with empty texts.
    NodeTexts reg(int n, std::string host = "h", std::string token = "") {
        auto node = store->Register({.publicKey = publicKeyFor(n), .hostname = host, .token = token});
        EXPECT_TRUE(node.ok()) << node.error().message();
        return node.ok() ? textsOf(**node) : NodeTexts{};
    }
    // Declared before the store so that it is destroyed after it: members go in reverse order, and
    // the store's directory must outlive the store.
    TempDir tmp;
    std::unique_ptr<coord::Store> store;
};

TEST_F(Registry, NewAndReturningNodes) {
    NodeTexts a = reg(1, "first");
    EXPECT_EQ(a.Address, "100.64.0.1");
    EXPECT_EQ(a.PublicKey, publicKeyFor(1));
    EXPECT_EQ(a.Hostname, "first");
    EXPECT_TRUE(a.Local.empty());

    std::filesystem::remove(tmp / "state.json");
    NodeTexts again = reg(1, "second", a.Token);
    EXPECT_EQ(again.ID, a.ID);
    EXPECT_EQ(again.Token, a.Token);
    EXPECT_EQ(again.Address, a.Address);
    EXPECT_EQ(again.Hostname, "second");
    EXPECT_TRUE(std::filesystem::exists(tmp / "state.json"));  // rewritten even for a returning node
    EXPECT_EQ(reg(2).Address, "100.64.0.2");
}

// Without the node's current token a registration replaces the token, keeps
// the rest of the node, tells the watcher, and saves the new token.
TEST_F(Registry, ReturningNodeWithoutItsTokenGetsANewOne) {
    NodeTexts a = reg(1, "first");
    ASSERT_TRUE(store->SetEndpoints(authorized(*store, a), "1.2.3.4:5", {"10.0.0.1:7"}).ok());
    // Holds the outcome of a token check made now, to be used after the token has changed. The
    // store has to compare again at the time of use, not rely on the earlier check.
    const coord::AuthorizedNode checkedWithOldToken = authorized(*store, a);
    std::vector<std::string> told;
    store->WatchTokens([&](std::string_view id) { told.emplace_back(id); });
    NodeTexts b = reg(1, "second", "not the token");
    // A request whose token was checked before it was replaced changes nothing.
    EXPECT_TRUE(store->SetEndpoints(checkedWithOldToken, "9.9.9.9:9", {}).is(coord::ErrUnauthorized));
    EXPECT_TRUE(testsupport::netmapOf(*store, checkedWithOldToken).error().is(coord::ErrUnauthorized));
    EXPECT_EQ(b.ID, a.ID);
    EXPECT_EQ(b.Address, a.Address);
    EXPECT_EQ(b.Hostname, "second");
    EXPECT_NE(b.Token, a.Token);
    EXPECT_EQ(b.Token.size(), 64u);
    EXPECT_FALSE(store->Authorize({.nodeID = a.ID, .token = a.Token}));
    EXPECT_TRUE(store->Authorize({.nodeID = b.ID, .token = b.Token}));
    auto map = testsupport::netmapOf(*store, authorized(*store, b));
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(textsOf(*map->self).Public, "1.2.3.4:5");
    EXPECT_EQ(textsOf(*map->self).Local, std::vector<std::string>{"10.0.0.1:7"});
    EXPECT_EQ(told, std::vector<std::string>{a.ID});

    // New keys and the holder of the token tell nothing; the holder's checks
    // made before it registered again stay good.
    const coord::AuthorizedNode checkedBeforeRename = authorized(*store, b);
    reg(2);
    reg(1, "third", b.Token);
    EXPECT_TRUE(testsupport::netmapOf(*store, checkedBeforeRename).ok());
    // The one entry is still that of the earlier replacement.
    EXPECT_EQ(told.size(), 1u);

    auto reopened = testsupport::openStore(tmp.path());
    EXPECT_TRUE(reopened->Authorize({.nodeID = b.ID, .token = b.Token}));
    EXPECT_FALSE(reopened->Authorize({.nodeID = a.ID, .token = a.Token}));
}

TEST_F(Registry, BadKeyAndNoRangeChangeNothing) {
    // Comparing the file's whole text shows that a refused registration leaves the saved state as
    // it was.
    std::string before = readAll(tmp / "state.json");
    auto bad = store->Register({.publicKey = "not a key", .hostname = "h"});
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().is(coord::ErrBadKey));
    EXPECT_EQ(bad.error().message(), "invalid public key");
    EXPECT_EQ(readAll(tmp / "state.json"), before);

    TempDir empty;
    auto bare = testsupport::openStore(empty.path());
    auto none = bare->Register({.publicKey = publicKeyFor(1), .hostname = "h"});
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().is(coord::ErrNoRange));
    EXPECT_FALSE(std::filesystem::exists(empty / "state.json"));
}

TEST_F(Registry, FullPoolStillLetsKnownKeysIn) {
    for (int i = 1; i <= 14; ++i) EXPECT_EQ(reg(i).Address, "100.64.0." + std::to_string(i));
    auto full = store->Register({.publicKey = publicKeyFor(15), .hostname = "h"});
    ASSERT_FALSE(full.ok());
    EXPECT_TRUE(full.error().is(coord::ErrPoolFull));
    // A known key is looked up before an address is sought, so a full pool does not matter to it.
    // No token is passed here, so the token changes while the address stays.
    EXPECT_EQ(reg(3).Address, "100.64.0.3");
}

TEST_F(Registry, EndpointsAndNetmap) {
    NodeTexts a = reg(1), b = reg(2), c = reg(3);
    auto map = testsupport::netmapOf(*store, authorized(*store, b));
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(textsOf(*map->self).ID, b.ID);
    // A node is left out of its own peers, and the rest come in the order they registered.
    ASSERT_EQ(map->peers.size(), 2u);
    EXPECT_EQ(textsOf(*map->peers[0]).ID, a.ID);
    EXPECT_EQ(textsOf(*map->peers[1]).ID, c.ID);
    EXPECT_EQ(map->cidr, "100.64.0.0/28");

    ASSERT_TRUE(store->SetEndpoints(authorized(*store, a), "1.2.3.4:5", {""}).ok());
    // Taken before the next change to the same node. That change must put a new record in place
    // rather than edit the one a reader already holds.
    auto snapshot = testsupport::netmapOf(*store, authorized(*store, a));
    ASSERT_TRUE(store->SetEndpoints(authorized(*store, a), "", {"10.0.0.1:1", "10.0.0.2:2"}).ok());
    EXPECT_EQ(textsOf(*snapshot->self).Public, "1.2.3.4:5");
    EXPECT_EQ(textsOf(*snapshot->self).Local, std::vector<std::string>{""});  // earlier snapshot unchanged
    auto now = testsupport::netmapOf(*store, authorized(*store, c));
    EXPECT_EQ(textsOf(*now->peers[0]).Public, "");
    EXPECT_EQ(textsOf(*now->peers[0]).Local, (std::vector<std::string>{"10.0.0.1:1", "10.0.0.2:2"}));

    ASSERT_TRUE(store->SetEndpoints(authorized(*store, a), "", {}).ok());
    // An empty list is left out of the file altogether. Searching the whole text works because no
    // other node here was given endpoints.
    EXPECT_EQ(readAll(tmp / "state.json").find("\"local\""), std::string::npos);
}

TEST_F(Registry, WrongCredentialsAreUnauthorized) {
    NodeTexts a = reg(1);
    // Changing the case of a single letter is enough: tokens and IDs are compared exactly, though
    // both are hex-like text.
    std::string upperToken = a.Token;
    for (char& ch : upperToken) {
        if (ch >= 'a' && ch <= 'f') {
            ch = static_cast<char>(ch - 'a' + 'A');
            break;
        }
    }
    const std::string upperId = testsupport::upperCase(a.ID);
    // Each pair has one wrong half, so a check that looked at the ID or the token alone would let
    // one through.
    for (auto [id, token] : {std::pair{a.ID, upperToken}, std::pair{upperId, a.Token}, std::pair{a.ID, std::string()}}) {
        EXPECT_FALSE(store->Authorize({.nodeID = id, .token = token})) << id << " " << token;
    }
}

TEST_F(Registry, FailedSaveKeepsTheNewNodeForTheNextRegistration) {
    testsupport::makeSavesFail(tmp.path());
    auto failed = store->Register({.publicKey = publicKeyFor(9), .hostname = "h"});
    ASSERT_FALSE(failed.ok());
    // The failed save does not undo the change in memory, so the address stays taken.
    EXPECT_EQ(store->Range()->used, 1);

    testsupport::savesSucceedAgain(tmp.path());
    // The key is found in memory, which is why it gets .1 again and not .2. This save carries the
    // node and its new token to the file, as the reopened store confirms.
    NodeTexts later = reg(9);
    EXPECT_EQ(later.Address, "100.64.0.1");
    auto reopened = testsupport::openStore(tmp.path());
    auto map = testsupport::netmapOf(*reopened, authorized(*reopened, later));
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(textsOf(*map->self).Address, "100.64.0.1");
}

TEST_F(Registry, RemovedNodeIsGoneEverywhereAndItsAddressAndKeyAreFree) {
    NodeTexts a = reg(1), b = reg(2), c = reg(3);
    auto list = store->Nodes();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].id.text(), b.ID);

    const std::string upperB = testsupport::upperCase(b.ID);
    const std::string before = readAll(tmp / "state.json");
    // An ID in the wrong case, one of the right length that no node has, and a text too short to
    // be an ID all get the same error, and none causes a change to the file.
    for (const std::string& unknown : {upperB, std::string(32, '0'), std::string("x")}) {
        errs::Error err = store->RemoveNode(unknown);
        EXPECT_TRUE(err.is(coord::ErrNoNode)) << unknown;
        EXPECT_EQ(err.message(), "no node ID " + unknown);
    }
    EXPECT_EQ(readAll(tmp / "state.json"), before);

    const coord::AuthorizedNode checkedBefore = authorized(*store, b);
    ASSERT_TRUE(store->RemoveNode(b.ID).ok());
    EXPECT_FALSE(store->Authorize({.nodeID = b.ID, .token = b.Token}));
    // A request whose token was checked before the removal changes nothing.
    EXPECT_TRUE(testsupport::netmapOf(*store, checkedBefore).error().is(coord::ErrUnauthorized));
    EXPECT_TRUE(store->SetEndpoints(checkedBefore, "", {}).is(coord::ErrUnauthorized));
    auto map = testsupport::netmapOf(*store, authorized(*store, a));
    ASSERT_EQ(map->peers.size(), 1u);
    EXPECT_EQ(textsOf(*map->peers[0]).ID, c.ID);
    EXPECT_EQ(readAll(tmp / "state.json").find(b.ID), std::string::npos);
    EXPECT_TRUE(store->Authorize({.nodeID = c.ID, .token = c.Token}));  // the others' lookups still work

    // Removal frees .2, and the lowest free address goes to the newcomer. The returning key then
    // finds .1, .2 and .3 taken and gets .4.
    NodeTexts newcomer = reg(4);
    EXPECT_EQ(newcomer.Address, b.Address);
    NodeTexts back = reg(2);  // the removed key comes back as a new node
    EXPECT_NE(back.ID, b.ID);
    EXPECT_NE(back.Token, b.Token);
    EXPECT_EQ(back.Address, "100.64.0.4");

    auto reopened = testsupport::openStore(tmp.path());
    auto ids = reopened->Nodes();
    // Order follows registration, not address: the newcomer holds .2 but comes after c, which
    // holds .3.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0].id.text(), a.ID);
    EXPECT_EQ(ids[1].id.text(), c.ID);
    EXPECT_EQ(ids[2].id.text(), newcomer.ID);
}

TEST_F(Registry, RotatedJoinKeyIsInForceAtOnceAndSaved) {
    NodeTexts a = reg(1);
    const std::string old = *store->EnsureJoinKey("");
    EXPECT_EQ(store->JoinKey(), old);
    auto rotated = store->RotateJoinKey();
    ASSERT_TRUE(rotated.ok());
    EXPECT_EQ(rotated->size(), 64u);
    EXPECT_NE(*rotated, old);
    EXPECT_EQ(store->JoinKey(), *rotated);
    EXPECT_FALSE(store->CheckJoinKey(old));
    EXPECT_TRUE(store->CheckJoinKey(*rotated));
    // Node tokens do not depend on the join key, so rotation leaves registered nodes connected.
    EXPECT_TRUE(store->Authorize({.nodeID = a.ID, .token = a.Token}));
    EXPECT_EQ(testsupport::openStore(tmp.path())->JoinKey(), *rotated);
}

TEST(RegistryConcurrency, DistinctAddressesAndAllSaved) {
    TempDir tmp;
    auto store = testsupport::openStore(tmp.path());
    ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok());
    // 160 registrations fit in the 254 usable addresses of a /24, so none may fail for lack of
    // room.
    constexpr int threads = 8, perThread = 20;
    std::vector<std::vector<NodeTexts>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Keys run from 1 to 160 without overlap between threads. A repeated key would
                // return the existing node and spoil the count of addresses.
                auto n = store->Register({.publicKey = publicKeyFor(t * perThread + i + 1), .hostname = "h"});
                // Each thread appends to its own list, and the outer vector is sized beforehand,
                // so no lock is needed; the lists are read after the joins.
                if (n.ok()) got[t].push_back(textsOf(**n));
            }
        });
    }
    for (auto& w : workers) w.join();
    std::set<std::string> addresses;
    for (const auto& list : got) {
        for (const auto& n : list) addresses.insert(n.Address);
    }
    // A set of 160 proves two things at once: no address was given twice, and no registration
    // failed, since failed ones are skipped above.
    EXPECT_EQ(addresses.size(), std::size_t{threads * perThread});

    auto reopened = testsupport::openStore(tmp.path());
    for (const auto& list : got) {
        for (const auto& n : list) EXPECT_TRUE(reopened->Authorize({.nodeID = n.ID, .token = n.Token}));
    }
}

}  // namespace
