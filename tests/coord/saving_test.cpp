// Saves outside the store's mutex: group commit, order, answers after the
// save, failed group saves, readers while a save is held up.
#include "coord/errors.h"
#include "support/netmap_view.h"
#include "support/gated_file.h"
#include "coord/state_file.h"
#include "coord/store.h"
#include "ipv4/ipv4.h"
#include "support/keys.h"
#include "support/node_texts.h"
#include "support/tempdir.h"
#include "support/state_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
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
using testsupport::GatedFile;

// The IDs of the nodes in dir's state file, in the file's order.
std::vector<std::string> savedIDsIn(const std::string& dir) {
    auto state = (*coord::StateFile::open(dir))->load();
    std::vector<std::string> ids;
    state->nodes.forEach([&](const coord::NodeRecord& n) { ids.push_back(n.id.text()); });
    return ids;
}

bool savedIn(const std::string& dir, const std::string& id) {
    auto ids = savedIDsIn(dir);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What a registration's completion reported, how many saves had finished
// when it did, and whether the node was in the state file by then.
struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<testsupport::NodeTexts> node;
    std::string error;
    std::size_t savesFinished = 0;
    bool onDisk = false;

    coord::Store::DoneWithNode callback(GatedFile& file, const std::string& dir) {
        return [this, &file, dir](errs::Result<coord::RecordPtr> r) {
            std::lock_guard lock(mu);
            savesFinished = file.finished();
            if (r.ok()) {
                node = testsupport::textsOf(**r);
                onDisk = savedIn(dir, node->ID);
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

    std::vector<std::string> savedIDs() { return savedIDsIn(tmp.path()); }
    coord::Store::DoneWithNode answerInto(Answer& answer) { return answer.callback(*file, tmp.path()); }

    TempDir tmp;
    GatedFile* file = nullptr;
    std::unique_ptr<coord::Store> store;
};

TEST_F(Saving, ChangesDuringASaveGoTogetherInOrderAndAreAnsweredAfterTheirSave) {
    auto z = store->Register({.publicKey = publicKeyFor(9), .hostname = "z"});  // save 2
    ASSERT_TRUE(z.ok());
    file->holdAfter(2);
    Answer a, b, c;
    store->Register({.publicKey = publicKeyFor(1), .hostname = "a"}, answerInto(a));
    file->awaitStarted(3);  // a's save is under way and held
    store->Register({.publicKey = publicKeyFor(2), .hostname = "b"}, answerInto(b));
    store->Register({.publicKey = publicKeyFor(3), .hostname = "c"}, answerInto(c));

    // Readers answer while the save is held, and see the changes in memory.
    EXPECT_EQ(store->Range()->used, 4);
    EXPECT_TRUE(store->Authorize({.nodeID = (*z)->id.text(), .token = (*z)->token.text()}));
    auto map = testsupport::netmapOf(*store, testsupport::authorized(*store, (*z)->id.text(), (*z)->token.text()));
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(map->peers.size(), 3u);
    EXPECT_FALSE(a.answered() || b.answered() || c.answered());

    file->allowUpTo(3);
    a.await();
    ASSERT_TRUE(a.node);
    EXPECT_EQ(a.savesFinished, 3u);
    EXPECT_TRUE(a.onDisk);
    // a is answered once its own save is done; b and c, made while that save
    // was held, are neither answered nor in the file yet.
    file->awaitStarted(4);
    EXPECT_FALSE(b.answered() || c.answered());
    EXPECT_EQ(savedIDs(), (std::vector<std::string>{(*z)->id.text(), a.node->ID}));
    file->allowUpTo(4);
    b.await();
    c.await();
    ASSERT_TRUE(b.node && c.node);
    EXPECT_TRUE(b.onDisk && c.onDisk);
    // One further save carried both, in the order they were made.
    EXPECT_EQ(b.savesFinished, 4u);
    EXPECT_EQ(c.savesFinished, 4u);
    EXPECT_EQ(savedIDs(), (std::vector<std::string>{(*z)->id.text(), a.node->ID, b.node->ID, c.node->ID}));
}

TEST_F(Saving, FailedGroupSaveReachesEveryCallerAndTheNextSaveCarriesItsChanges) {
    file->holdAfter(1);
    Answer a, b, c;
    store->Register({.publicKey = publicKeyFor(1), .hostname = "a"}, answerInto(a));
    file->awaitStarted(2);
    store->Register({.publicKey = publicKeyFor(2), .hostname = "b"}, answerInto(b));
    store->Register({.publicKey = publicKeyFor(3), .hostname = "c"}, answerInto(c));
    file->fail(3);
    file->allowUpTo(SIZE_MAX);
    a.await();
    b.await();
    c.await();
    ASSERT_TRUE(a.node);
    EXPECT_TRUE(a.onDisk);
    EXPECT_EQ(b.error, "disk on fire");
    EXPECT_EQ(c.error, "disk on fire");
    EXPECT_EQ(savedIDs().size(), 1u);

    // The failed changes stay in memory, and the next save carries them
    // again, first, with its own.
    EXPECT_EQ(store->Range()->used, 3);
    auto again = store->Register({.publicKey = publicKeyFor(2), .hostname = "b2"});
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ((*again)->address.text(), "100.64.0.2");
    // The file now holds a, b (under its new name) and c, in that order.
    auto state = (*coord::StateFile::open(tmp.path()))->load();
    ASSERT_TRUE(state.ok());
    ASSERT_EQ(state->nodes.size(), 3u);
    EXPECT_EQ(state->nodes[0].id.text(), a.node->ID);
    EXPECT_EQ(state->nodes[1].id.text(), (*again)->id.text());
    EXPECT_EQ(state->nodes[1].hostname, "b2");
    EXPECT_EQ(state->nodes[2].hostname, "c");
}

// The callers of one save come back one after the other, each with a
// change made while the previous change's save may still be under way:
// every change reaches the file, in the order made, and each caller is
// answered only once its change is in the file.
TEST_F(Saving, ChangesMadeOneAfterAnotherAreAnsweredOnlyOnceInTheFileInOrder) {
    file->holdAfter(1);
    Answer x;
    store->Register({.publicKey = publicKeyFor(1), .hostname = "x"}, answerInto(x));
    file->awaitStarted(2);
    Answer a, b, c;
    store->Register({.publicKey = publicKeyFor(2), .hostname = "a"}, answerInto(a));
    store->Register({.publicKey = publicKeyFor(3), .hostname = "b"}, answerInto(b));
    store->Register({.publicKey = publicKeyFor(4), .hostname = "c"}, answerInto(c));
    file->allowUpTo(SIZE_MAX);
    c.await();

    Answer d, e, f;
    store->Register({.publicKey = publicKeyFor(5), .hostname = "d"}, answerInto(d));
    store->Register({.publicKey = publicKeyFor(6), .hostname = "e"}, answerInto(e));
    store->Register({.publicKey = publicKeyFor(7), .hostname = "f"}, answerInto(f));
    std::vector<std::string> expected;
    for (Answer* answer : {&x, &a, &b, &c, &d, &e, &f}) {
        answer->await();
        ASSERT_TRUE(answer->node) << answer->error;
        EXPECT_TRUE(answer->onDisk) << answer->node->Hostname << " was answered before it was saved";
        expected.push_back(answer->node->ID);
    }
    EXPECT_EQ(savedIDs(), expected);
}

// Many callers at once, all while a save is held: every change reaches the
// file, in the order in which the store made them, and nobody is answered
// before the save that carries the change.
TEST_F(Saving, ConcurrentChangesWhileASaveIsHeldAllReachTheFile) {
    file->holdAfter(1);
    Answer first;
    store->Register({.publicKey = publicKeyFor(100), .hostname = "first"}, answerInto(first));
    file->awaitStarted(2);

    constexpr int threads = 4, perThread = 10;
    std::atomic<int> answeredEarly{0};
    std::vector<std::thread> workers;
    std::vector<std::vector<testsupport::NodeTexts>> got(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto n = store->Register({.publicKey = publicKeyFor(t * perThread + i + 1), .hostname = "h"});
                ASSERT_TRUE(n.ok()) << n.error().message();
                const testsupport::NodeTexts node = testsupport::textsOf(**n);
                if (!savedIn(tmp.path(), node.ID)) ++answeredEarly;
                EXPECT_TRUE(store->Authorize({.nodeID = node.ID, .token = node.Token}));
                got[t].push_back(node);
            }
        });
    }
    // Each worker's first change is made in memory and then waits behind
    // the held save.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store->Range()->used < 1 + threads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(first.answered());
    EXPECT_EQ(store->Range()->used, 1 + threads);
    file->allowUpTo(SIZE_MAX);
    for (auto& w : workers) w.join();
    EXPECT_EQ(answeredEarly, 0);

    auto ids = savedIDs();
    ASSERT_EQ(ids.size(), std::size_t{1 + threads * perThread});
    // The file's order is the order of the addresses given, which is the
    // order in which the store made the changes.
    auto reopened = testsupport::openStore(tmp.path());
    for (const auto& list : got) {
        for (const auto& n : list) EXPECT_TRUE(reopened->Authorize({.nodeID = n.ID, .token = n.Token}));
    }
    auto state = (*coord::StateFile::open(tmp.path()))->load();
    for (std::size_t i = 1; i < state->nodes.size(); ++i) {
        EXPECT_EQ(*ipv4::parseAddr(state->nodes[i].address.text()), *ipv4::parseAddr(state->nodes[i - 1].address.text()) + 1);
    }
}

}  // namespace
