// Saves outside the store's mutex: group commit, order, answers after the
// save, failed group saves, readers while a save is held up.
#include "coord/errors.h"
#include "support/gated_file.h"
#include "coord/state_file.h"
#include "coord/store.h"
#include "ipv4/ipv4.h"
#include "support/keys.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace tarnwick;

namespace {

using testsupport::publicKeyFor;
using testsupport::TempDir;
using Kind = coord::Change::Kind;
using testsupport::GatedFile;

// What a registration's completion reported, and how many saves had
// finished when it did.
struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<coord::Node> node;
    std::string error;
    std::size_t savesFinished = 0;

    coord::Store::DoneWithNode callback(GatedFile& file) {
        return [this, &file](errs::Result<coord::Node> r) {
            std::lock_guard lock(mu);
            savesFinished = file.finished();
            if (r.ok()) {
                node = *r;
            } else {
                error = r.error().message();
            }
            done = true;
            cv.notify_all();
        };
    }
    bool answered() {
        std::lock_guard lock(mu);
        return done;
    }
    void await() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return done; });
    }
};

class Saving : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<GatedFile>(tmp.path());
        file = owned.get();
        store = std::move(*coord::Store::Open(std::move(owned)));
        ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok());  // save 1
    }

    std::vector<std::string> savedIDs() {
        auto reopened = coord::StateFile::create(tmp.path());
        auto state = (*reopened)->load();
        std::vector<std::string> ids;
        for (const auto& n : state->Nodes) ids.push_back(n.ID);
        return ids;
    }

    TempDir tmp;
    GatedFile* file = nullptr;
    std::unique_ptr<coord::Store> store;
};

TEST_F(Saving, ChangesDuringASaveGoTogetherInOrderAndAreAnsweredAfterTheirSave) {
    auto z = store->Register(publicKeyFor(9), "z");  // save 2
    ASSERT_TRUE(z.ok());
    file->holdAfter(2);
    Answer a, b, c;
    store->Register(publicKeyFor(1), "a", a.callback(*file));
    file->awaitStarted(3);  // a's save is under way and held
    store->Register(publicKeyFor(2), "b", b.callback(*file));
    store->Register(publicKeyFor(3), "c", c.callback(*file));

    // Readers answer while the save is held, and see the changes in memory.
    EXPECT_EQ(store->Range().used, 4);
    EXPECT_TRUE(store->Authorize(z->ID, z->Token));
    auto map = store->Netmap(z->ID, z->Token);
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(map->peers.size(), 3u);
    EXPECT_FALSE(a.answered() || b.answered() || c.answered());

    file->allowUpTo(3);
    a.await();
    ASSERT_TRUE(a.node);
    EXPECT_EQ(a.savesFinished, 3u);
    file->awaitStarted(4);
    EXPECT_FALSE(b.answered() || c.answered());
    file->allowUpTo(4);
    b.await();
    c.await();
    EXPECT_EQ(b.savesFinished, 4u);
    EXPECT_EQ(c.savesFinished, 4u);

    auto batches = file->batches();
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[2][0].kind, Kind::NodeAdded);
    ASSERT_EQ(batches[3].size(), 2u);  // b and c in one save
    EXPECT_EQ(batches[3][0].node->hostname, "b");
    EXPECT_EQ(batches[3][1].node->hostname, "c");
    EXPECT_EQ(batches[3][1].position, 3u);
    EXPECT_EQ(savedIDs(), (std::vector<std::string>{z->ID, a.node->ID, b.node->ID, c.node->ID}));
}

TEST_F(Saving, FailedGroupSaveReachesEveryCallerAndTheNextSaveCarriesItsChanges) {
    file->holdAfter(1);
    Answer a, b, c;
    store->Register(publicKeyFor(1), "a", a.callback(*file));
    file->awaitStarted(2);
    store->Register(publicKeyFor(2), "b", b.callback(*file));
    store->Register(publicKeyFor(3), "c", c.callback(*file));
    file->fail(3);
    file->allowUpTo(SIZE_MAX);
    a.await();
    b.await();
    c.await();
    ASSERT_TRUE(a.node);
    EXPECT_EQ(b.error, "disk on fire");
    EXPECT_EQ(c.error, "disk on fire");
    EXPECT_EQ(savedIDs().size(), 1u);

    // The failed changes stay in memory, and the next save carries them
    // again, first, with its own.
    EXPECT_EQ(store->Range().used, 3);
    auto again = store->Register(publicKeyFor(2), "b2");
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(again->Address, "100.64.0.2");
    auto batches = file->batches();
    ASSERT_EQ(batches.size(), 4u);
    ASSERT_EQ(batches[3].size(), 3u);
    EXPECT_EQ(batches[3][0].node->hostname, "b");
    EXPECT_EQ(batches[3][1].node->hostname, "c");
    EXPECT_EQ(batches[3][2].kind, Kind::NodeUpdated);
    EXPECT_EQ(savedIDs().size(), 3u);
}

// The callers of one save come back one after the other; the next save
// waits a little (a share of how long the last one took) for as many
// changes as the last one carried, so that one save carries them all.
TEST_F(Saving, NextSaveGathersAsManyChangesAsTheLastOneCarried) {
    file->holdAfter(1);
    Answer x;
    store->Register(publicKeyFor(1), "x", x.callback(*file));
    file->awaitStarted(2);
    Answer a, b, c;
    store->Register(publicKeyFor(2), "a", a.callback(*file));
    store->Register(publicKeyFor(3), "b", b.callback(*file));
    store->Register(publicKeyFor(4), "c", c.callback(*file));
    file->allowUpTo(2);
    file->awaitStarted(3);  // a, b and c in one save, held for a while
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    file->allowUpTo(SIZE_MAX);
    c.await();

    // They come back a few milliseconds apart: long enough for a save to
    // start with d alone, well within the wait (an eighth of 800 ms).
    Answer d, e, f;
    store->Register(publicKeyFor(5), "d", d.callback(*file));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    store->Register(publicKeyFor(6), "e", e.callback(*file));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    store->Register(publicKeyFor(7), "f", f.callback(*file));
    d.await();
    e.await();
    f.await();
    auto batches = file->batches();
    ASSERT_EQ(batches.size(), 4u);
    ASSERT_EQ(batches[2].size(), 3u);
    ASSERT_EQ(batches[3].size(), 3u);
    EXPECT_EQ(batches[3][0].node->hostname, "d");
    EXPECT_EQ(batches[3][2].node->hostname, "f");
    EXPECT_EQ(savedIDs().size(), 7u);
}

// Many callers at once, all while a save is held: every change reaches the
// file, in the order in which the store made them, and nobody is answered
// before the save that carries the change.
TEST_F(Saving, ConcurrentChangesWhileASaveIsHeldAllReachTheFile) {
    file->holdAfter(1);
    Answer first;
    store->Register(publicKeyFor(100), "first", first.callback(*file));
    file->awaitStarted(2);

    constexpr int threads = 4, perThread = 10;
    std::atomic<int> answeredEarly{0};
    std::vector<std::thread> workers;
    std::vector<std::vector<coord::Node>> got(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto n = store->Register(publicKeyFor(t * perThread + i + 1), "h");
                if (file->finished() < 3) ++answeredEarly;
                ASSERT_TRUE(n.ok()) << n.error().message();
                EXPECT_TRUE(store->Authorize(n->ID, n->Token));
                got[t].push_back(*n);
            }
        });
    }
    // Each worker's first change waits behind the held save.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(first.answered());
    EXPECT_EQ(store->Range().used, 1 + threads);
    file->allowUpTo(SIZE_MAX);
    for (auto& w : workers) w.join();
    EXPECT_EQ(answeredEarly, 0);

    auto ids = savedIDs();
    ASSERT_EQ(ids.size(), std::size_t{1 + threads * perThread});
    // The file's order is the order of the addresses given, which is the
    // order in which the store made the changes.
    auto reopened = std::move(*coord::Store::Open(tmp.path()));
    for (const auto& list : got) {
        for (const auto& n : list) EXPECT_TRUE(reopened->Authorize(n.ID, n.Token));
    }
    auto state = (*coord::StateFile::create(tmp.path()))->load();
    for (std::size_t i = 1; i < state->Nodes.size(); ++i) {
        EXPECT_EQ(*ipv4::parseAddr(state->Nodes[i].Address), *ipv4::parseAddr(state->Nodes[i - 1].Address) + 1);
    }
}

}  // namespace
