// When nodes were last seen, as the store keeps it: moved on by
// registrations and passed checks, saved with other changes and kept across
// a reopening; and the nodes not seen for a while found and removed.
#include "coord/store.h"
#include "support/keys.h"
#include "support/state_dir.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::publicKeyFor;
using testsupport::TempDir;

constexpr std::int64_t Start = 1'800'000'000;

struct Fixture {
    TempDir tmp;
    std::unique_ptr<coord::Store> store;
    coord::WallClock::time_point now{std::chrono::seconds{Start}};

    Fixture() { reopen(); }
    void reopen() {
        store.reset();
        store = testsupport::openStore(tmp.path());
        store->UseClock([this] { return now; });
        EXPECT_TRUE(store->SetRange("100.64.0.0/24").ok());
        EXPECT_TRUE(store->EnsureJoinKey("network-key").ok());
    }
    coord::RecordPtr join(int n, const std::string& key = "network-key") {
        auto node = store->Join({.publicKey = publicKeyFor(n), .hostname = "h" + std::to_string(n)}, key);
        EXPECT_TRUE(node.ok()) << node.error().message();
        return node.ok() ? *node : nullptr;
    }
    std::int64_t lastSeen(const coord::NodeRecord& node) {
        std::int64_t seen = -1;
        store->Nodes().forEach([&](const coord::NodeRecord& n) {
            if (n.id == node.id) seen = n.lastSeen;
        });
        return seen;
    }
    std::vector<std::string> hostnames(const std::vector<coord::RecordPtr>& nodes) {
        std::vector<std::string> names;
        for (const auto& n : nodes) names.push_back(n->hostname);
        return names;
    }
};

// A seen node's time moves on at most once a step, goes to disk with the
// next save of another change, and is there after the store is reopened; so
// are the key that admitted a node and whether it is ephemeral.
TEST(LastSeen, MovesOnByStepsAndSurvivesAReopening) {
    Fixture f;
    auto key = f.store->CreateJoinKey({1, false, std::nullopt, true, "laptop"});
    ASSERT_TRUE(key.ok());
    const coord::RecordPtr a = f.join(1);
    const coord::RecordPtr b = f.join(2, key->secret);
    EXPECT_EQ(a->lastSeen, Start);
    EXPECT_EQ(b->origin.joinKeyID, key->record.ID);
    EXPECT_TRUE(b->origin.ephemeral);

    f.now += 59s;
    EXPECT_TRUE(f.store->Authorize({.nodeID = a->id.text(), .token = a->token.text()}));
    EXPECT_EQ(f.lastSeen(*a), Start) << "moved on within its step";
    f.now += 1s;
    EXPECT_TRUE(f.store->Authorize({.nodeID = a->id.text(), .token = a->token.text()}));
    EXPECT_EQ(f.lastSeen(*a), Start + 60);
    EXPECT_FALSE(f.store->Authorize({.nodeID = b->id.text(), .token = a->token.text()}));
    EXPECT_EQ(f.lastSeen(*b), Start) << "a refused check moved it";

    f.store->SeenEvery(1s);
    f.now += 5s;
    EXPECT_TRUE(f.store->Authorize({.nodeID = b->id.text(), .token = b->token.text()}));
    // Saved along with a change that is waited for.
    ASSERT_TRUE(f.store->SetRange("100.64.0.0/24").ok());
    f.reopen();
    EXPECT_EQ(f.lastSeen(*a), Start + 60);
    EXPECT_EQ(f.lastSeen(*b), Start + 65);
    const coord::NodeList nodes = f.store->Nodes();
    EXPECT_EQ(nodes[1].origin.joinKeyID, key->record.ID);
    EXPECT_TRUE(nodes[1].origin.ephemeral);
    EXPECT_EQ(nodes[0].origin.joinKeyID, "");
    EXPECT_FALSE(nodes[0].origin.ephemeral);
}

// A time that only a check moved on is saved by itself within a short while,
// and by closing the store at the latest.
TEST(LastSeen, ATimeAloneIsSavedWhenTheStoreCloses) {
    Fixture f;
    const coord::RecordPtr a = f.join(1);
    f.now += 120s;
    EXPECT_TRUE(f.store->Authorize({.nodeID = a->id.text(), .token = a->token.text()}));
    f.reopen();
    EXPECT_EQ(f.lastSeen(*a), Start + 120);
}

// Nodes unseen since a moment: any of them, or only the ephemeral ones;
// removed in one go, they are gone from the list, their tokens pass no
// check, their addresses are free again, and a reopened store agrees.
TEST(LastSeen, UnseenNodesAreFoundAndRemoved) {
    Fixture f;
    auto ephemeral = f.store->CreateJoinKey({0, true, std::nullopt, true, ""});
    ASSERT_TRUE(ephemeral.ok());
    const coord::RecordPtr old = f.join(1);
    const coord::RecordPtr oldEphemeral = f.join(2, ephemeral->secret);
    f.now += 1h;
    const coord::RecordPtr fresh = f.join(3);
    const coord::RecordPtr freshEphemeral = f.join(4, ephemeral->secret);
    const auto since = f.now - 30min;

    using Unseen = coord::Store::Unseen;
    EXPECT_EQ(f.hostnames(f.store->UnseenSince(since, Unseen::AnyNode)), (std::vector<std::string>{"h1", "h2"}));
    EXPECT_EQ(f.hostnames(f.store->UnseenSince(since, Unseen::EphemeralOnly)), std::vector<std::string>{"h2"});

    coord::Store::Removed removed = f.store->RemoveUnseen(since, Unseen::EphemeralOnly);
    ASSERT_TRUE(removed.saved.ok());
    EXPECT_EQ(f.hostnames(removed.nodes), std::vector<std::string>{"h2"});
    EXPECT_FALSE(f.store->Authorize({.nodeID = oldEphemeral->id.text(), .token = oldEphemeral->token.text()}));

    removed = f.store->RemoveUnseen(since, Unseen::AnyNode);
    ASSERT_TRUE(removed.saved.ok());
    EXPECT_EQ(f.hostnames(removed.nodes), std::vector<std::string>{"h1"});
    EXPECT_TRUE(f.store->RemoveUnseen(since, Unseen::AnyNode).nodes.empty());

    f.reopen();
    EXPECT_EQ(f.store->Nodes().size(), 2u);
    EXPECT_TRUE(f.store->Authorize({.nodeID = fresh->id.text(), .token = fresh->token.text()}));
    EXPECT_TRUE(f.store->Authorize({.nodeID = freshEphemeral->id.text(), .token = freshEphemeral->token.text()}));
    // The lowest free addresses are the removed nodes'.
    EXPECT_EQ(f.join(5)->address.text(), old->address.text());
    EXPECT_EQ(f.join(6)->address.text(), oldEphemeral->address.text());
}

}  // namespace
