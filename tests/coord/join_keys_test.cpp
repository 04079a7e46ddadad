// Join keys of their own in the store: who they admit, how their uses are
// counted and saved, and that nothing saved admits a node.
#include "coord/errors.h"
#include "coord/store.h"
#include "support/keys.h"
#include "support/state_dir.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::publicKeyFor;
using testsupport::readAll;
using testsupport::TempDir;

// The directory is declared before the store, so it exists when the store opens and is destroyed
// only after the store has closed.
struct Fixture {
    TempDir tmp;
    std::unique_ptr<coord::Store> store = testsupport::openStore(tmp.path());
    Fixture() {
        EXPECT_TRUE(store->SetRange("100.64.0.0/24").ok());
        EXPECT_TRUE(store->EnsureJoinKey("network-key").ok());
    }
    coord::NewJoinKey create(coord::JoinKeyOptions options = {}) {
        auto made = store->CreateJoinKey(options);
        EXPECT_TRUE(made.ok()) << made.error().message();
        // A failed creation is recorded but does not stop the test, which goes on with an empty
        // key instead of reading a missing result.
        return made.ok() ? *made : coord::NewJoinKey{};
    }
    // The number stands for the node: the same n gives the same public key, so a repeated n
    // registers again rather than adding a node. No token is sent, and false does not tell why a
    // join failed.
    bool joins(const std::string& secret, int n) {
        return store->Join({.publicKey = publicKeyFor(n), .hostname = "h"}, secret).ok();
    }
};

TEST(JoinKeys, AOneUseKeyAdmitsOneOfEightRacingNodesAndStaysSpentAfterReopening) {
    Fixture f;
    const coord::NewJoinKey key = f.create();
    std::atomic<int> admitted{0}, refused{0};
    std::vector<std::thread> racers;
    for (int n = 1; n <= 8; ++n) {
        // n is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives the joins below.
        racers.emplace_back([&, n] {
            auto node = f.store->Join({.publicKey = publicKeyFor(n), .hostname = "h"}, key.secret);
            if (node.ok()) {
                ++admitted;
            } else if (node.error().is(coord::ErrJoinKeyRefused)) {
                ++refused;
            }
        });
    }
    for (auto& t : racers) t.join();
    EXPECT_EQ(admitted.load(), 1);
    // Only refusals for the key are counted, so 1 + 7 = 8 also shows that no racer failed for
    // another reason.
    EXPECT_EQ(refused.load(), 7);
    EXPECT_EQ(f.store->Nodes().size(), 1u);

    // Closes the old store first; plain assignment would open the second one on the same directory
    // while the first was still alive.
    f.store.reset();
    f.store = testsupport::openStore(f.tmp.path());
    ASSERT_EQ(f.store->JoinKeys().size(), 1u);
    EXPECT_EQ(f.store->JoinKeys()[0].state, coord::JoinKeyState::Spent);
    EXPECT_EQ(f.store->JoinKeys()[0].key.Admitted, 1);
    EXPECT_FALSE(f.joins(key.secret, 9));
}

TEST(JoinKeys, UsesAreCountedForNewNodesOnlyAndReusableKeysNeverRunOut) {
    Fixture f;
    // In order, the options are the uses, whether the key is reusable, its lifetime, whether its
    // nodes are ephemeral, and a note.
    const coord::NewJoinKey three = f.create({3, false, std::nullopt, false, ""});
    const coord::NewJoinKey reusable = f.create({1, true, std::nullopt, false, ""});
    auto first = f.store->Join({.publicKey = publicKeyFor(1), .hostname = "h"}, three.secret);
    ASSERT_TRUE(first.ok());
    // The same node again, with or without its token: no use taken.
    const std::string token = (*first)->token.text();
    EXPECT_TRUE(f.store->Join({.publicKey = publicKeyFor(1), .hostname = "h2", .token = token}, three.secret).ok());
    EXPECT_TRUE(f.store->Join({.publicKey = publicKeyFor(1), .hostname = "h3"}, three.secret).ok());
    EXPECT_TRUE(f.joins(three.secret, 2));
    EXPECT_TRUE(f.joins(three.secret, 3));
    // Node 1 took one use however often it registered, nodes 2 and 3 took the other two, so node 4
    // finds none left.
    EXPECT_FALSE(f.joins(three.secret, 4));
    // A spent key still re-registers the nodes it may no longer add to.
    EXPECT_TRUE(f.joins(three.secret, 3));
    // The use count of 1 does not limit a reusable key: ten new nodes join, and all ten are still
    // counted as admitted.
    for (int n = 10; n < 20; ++n) EXPECT_TRUE(f.joins(reusable.secret, n));
    const auto keys = f.store->JoinKeys();
    EXPECT_EQ(keys[0].key.Admitted, 3);
    EXPECT_EQ(keys[0].state, coord::JoinKeyState::Spent);
    EXPECT_EQ(keys[1].key.Admitted, 10);
    EXPECT_EQ(keys[1].state, coord::JoinKeyState::Valid);
}

TEST(JoinKeys, ExpiredRevokedAndUnknownKeysAdmitNobody) {
    Fixture f;
    auto now = coord::WallClock::now();
    // The clock reads now by reference, so advancing the variable moves the store's time without
    // waiting.
    f.store->UseClock([&now] { return now; });
    const coord::NewJoinKey expiring = f.create({5, false, 60s, false, ""});
    const coord::NewJoinKey revoked = f.create({5, false, std::nullopt, false, ""});
    EXPECT_TRUE(f.joins(expiring.secret, 1));
    ASSERT_TRUE(f.store->RevokeJoinKey(revoked.record.ID).ok());
    EXPECT_FALSE(f.joins(revoked.secret, 2));
    EXPECT_FALSE(f.store->CheckJoinKey(revoked.secret));
    // Lands exactly on the end of the 60s lifetime, so the key must already be refused at that
    // instant, with four of its five uses left.
    now += 60s;
    EXPECT_FALSE(f.joins(expiring.secret, 3));
    EXPECT_FALSE(f.store->CheckJoinKey(expiring.secret));
    // A node admitted before may not re-register with a key that ended.
    EXPECT_FALSE(f.joins(expiring.secret, 1));
    EXPECT_EQ(f.store->JoinKeys()[0].state, coord::JoinKeyState::Expired);
    EXPECT_EQ(f.store->JoinKeys()[1].state, coord::JoinKeyState::Revoked);
    // Texts that are not a key: the hash alone, the ID, a changed secret.
    std::string changed = expiring.secret;
    // Picks a digit that differs from the last one, so the text is sure to change while keeping
    // its length.
    changed.back() = changed.back() == '0' ? '1' : '0';
    for (const std::string& wrong : {revoked.record.Hash, revoked.record.ID, changed, std::string()}) {
        EXPECT_FALSE(f.store->CheckJoinKey(wrong)) << wrong;
    }
    EXPECT_TRUE(f.store->RevokeJoinKey("0123456789abcdef").is(coord::ErrNoJoinKey));
}

TEST(JoinKeys, ADisabledNetworkKeyAdmitsNobodyUntilRotatedAndStaysDisabledAcrossRestarts) {
    Fixture f;
    // A key of its own, made before the network key is disabled, to show that disabling leaves it
    // working.
    const coord::NewJoinKey own = f.create();
    ASSERT_TRUE(f.store->DisableJoinKey().ok());
    EXPECT_FALSE(f.joins("network-key", 1));
    f.store.reset();
    f.store = testsupport::openStore(f.tmp.path());
    EXPECT_TRUE(f.store->JoinKeyDisabled());
    // The key given to serve at every start does not switch it on again.
    ASSERT_TRUE(f.store->EnsureJoinKey("network-key").ok());
    EXPECT_FALSE(f.joins("network-key", 1));
    EXPECT_TRUE(f.joins(own.secret, 2));
    // Rotation returns the new secret and lifts the disabling in one step.
    auto rotated = f.store->RotateJoinKey();
    ASSERT_TRUE(rotated.ok());
    EXPECT_FALSE(f.store->JoinKeyDisabled());
    EXPECT_TRUE(f.joins(*rotated, 3));
}

TEST(JoinKeys, TheSecretIsNowhereInTheStateFile) {
    Fixture f;
    const coord::NewJoinKey key = f.create({2, false, std::nullopt, true, "for the build machine"});
    EXPECT_TRUE(f.joins(key.secret, 1));
    const std::string saved = readAll(f.tmp / "state.json");
    // Drops the first three characters, so that a copy saved without them is found too.
    const std::string secretHex = key.secret.substr(3);
    EXPECT_EQ(saved.find(secretHex), std::string::npos);
    // The first 16 characters alone would reveal a shortened copy that the full search misses.
    EXPECT_EQ(saved.find(secretHex.substr(0, 16)), std::string::npos);
    // Finding the ID and the note proves that the key was saved in this file, so the missing
    // secret means something.
    EXPECT_NE(saved.find(key.record.ID), std::string::npos);
    EXPECT_NE(saved.find("for the build machine"), std::string::npos);
}

TEST(JoinKeys, BadOptionsAreRefused) {
    Fixture f;
    // Each row breaks one rule: no uses on a key that is not reusable, a zero lifetime, a note one
    // byte over the limit, and a note that is not valid UTF-8.
    const coord::JoinKeyOptions bad[] = {
        {0, false, std::nullopt, false, ""},
        {1, false, 0s, false, ""},
        {1, false, std::nullopt, false, std::string(coord::MaxJoinKeyNoteBytes + 1, 'n')},
        {1, false, std::nullopt, false, "\xff"},
    };
    for (const auto& options : bad) EXPECT_FALSE(f.store->CreateJoinKey(options).ok()) << options.note;
    // A refused creation must leave no record behind.
    EXPECT_TRUE(f.store->JoinKeys().empty());
}

}  // namespace
