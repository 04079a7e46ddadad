/*
 * Sends events through a log and checks what comes out of it: written lines, counts per kind, the
 * bounded list of recent events and the bounded queue of a follower. RefusalSummary sits on top of
 * the log and folds repeated refusals into counts. Captured collects the written lines under a
 * mutex, because the log can write from another thread. It is declared before the log in each
 * test, since the writer holds a pointer to it.
 */
#include "events/log.h"
#include "events/refusal_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace tarnwick;

namespace {

struct Captured {
    sync::Mutex mu;
    std::vector<std::string> lines GUARDED_BY(mu);

    events::Log::LineWriter writer() {
        return [this](std::string_view line) {
            sync::Lock lock(mu);
            lines.emplace_back(line);
        };
    }
    std::vector<std::string> taken() {
        sync::Lock lock(mu);
        return lines;
    }
};

events::Event numbered(std::uint64_t n) { return events::Event::make(events::Kind::KeyRotated).number("n", n); }

std::string nOf(const events::Event& e) { return e.fields.at(0).value; }

}  // namespace

TEST(EventLog, WritesLinesCountsKindsAndKeepsTheLastThousand) {
    Captured out;
    events::Log log(events::Format::Logfmt, out.writer());
    for (std::uint64_t n = 0; n < events::Log::Kept + 5; ++n) log.emit(numbered(n));
    log.emit(events::Event::make(events::Kind::SaveFailed).text("error", "disk full"));

    const auto lines = out.taken();
    ASSERT_EQ(lines.size(), events::Log::Kept + 6);
    EXPECT_EQ(lines[0], "event=key.rotated n=0");
    EXPECT_EQ(lines.back(), "event=save.failed error=\"disk full\"");
    EXPECT_EQ(log.count(events::Kind::KeyRotated), events::Log::Kept + 5);
    EXPECT_EQ(log.count(events::Kind::SaveFailed), 1u);
    EXPECT_EQ(log.count(events::Kind::NodeJoined), 0u);

    const auto kept = log.recent();
    ASSERT_EQ(kept.size(), events::Log::Kept);
    // Kept + 5 numbered events and one save.failed make Kept + 6, so the six oldest, 0 to 5, have
    // been pushed out and 6 is now first. The counts above are not cut in this way.
    EXPECT_EQ(nOf(kept.front()), "6");
    EXPECT_EQ(kept.back().kind, events::Kind::SaveFailed);
}

TEST(EventLog, FollowerGetsNewEventsOrKeptOnesFirstAndStopsWhenReleased) {
    Captured out;
    events::Log log(events::Format::Logfmt, out.writer());
    log.emit(numbered(0));
    auto follower = log.follow();
    EXPECT_TRUE(follower->take().empty());
    log.emit(numbered(1));
    log.emit(numbered(2));
    auto got = follower->take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(nOf(got[0]), "1");
    EXPECT_EQ(nOf(got[1]), "2");
    EXPECT_TRUE(follower->take().empty());
    follower.reset();
    log.emit(numbered(3));  // nobody to tell, and nothing dangles
    EXPECT_EQ(log.recent().size(), 4u);

    auto fromKept = log.follow(/*withKept=*/true);
    log.emit(numbered(4));
    got = fromKept->take();
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t n = 0; n < got.size(); ++n) EXPECT_EQ(nOf(got[n]), std::to_string(n));
}

// A follower that never reads costs the emitter nothing beyond its bounded
// queue; when it reads again it learns how many it missed, in place.
TEST(EventLog, SlowFollowerLosesEventsWithACountInTheirPlace) {
    Captured out;
    events::Log log(events::Format::Logfmt, out.writer());
    auto slow = log.follow();
    // The queue takes events 0 to FollowerQueue - 1 and the other 250 are dropped; the one emitted
    // further down makes 251. take() returns the queued events followed by one EventsDropped entry
    // with that number, and then the queue and its count start afresh.
    const std::uint64_t total = events::Log::FollowerQueue + 250;
    for (std::uint64_t n = 0; n < total; ++n) log.emit(numbered(n));
    EXPECT_EQ(out.taken().size(), total);

    log.emit(numbered(total));  // still dropped: the queue is full
    auto got = slow->take();
    ASSERT_EQ(got.size(), events::Log::FollowerQueue + 1);
    EXPECT_EQ(nOf(got[events::Log::FollowerQueue - 1]), std::to_string(events::Log::FollowerQueue - 1));
    EXPECT_EQ(got.back().kind, events::Kind::EventsDropped);
    EXPECT_EQ(got.back().fields.at(0).value, "251");

    log.emit(numbered(total + 1));
    got = slow->take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(nOf(got[0]), std::to_string(total + 1));
}

TEST(EventLog, FollowersOnOtherThreadsSeeEveryEventInOrder) {
    Captured out;
    events::Log log(events::Format::Json, out.writer());
    auto follower = log.follow();
    constexpr std::uint64_t Count = 500;
    std::thread emitter([&] {
        for (std::uint64_t n = 0; n < Count; ++n) log.emit(numbered(n));
    });
    std::vector<events::Event> seen;
    // take() returns an empty list when nothing waits, so this polls until all 500 events have
    // arrived.
    while (seen.size() < Count) {
        for (auto& e : follower->take()) seen.push_back(std::move(e));
        std::this_thread::yield();
    }
    // The join comes before the ASSERT loop: a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the process.
    emitter.join();
    for (std::uint64_t n = 0; n < Count; ++n) ASSERT_EQ(nOf(seen[n]), std::to_string(n));
}

TEST(RefusalSummary, FirstRefusalAtOnceThenOneCountPerReasonPerWindow) {
    Captured out;
    events::Log log(events::Format::Logfmt, out.writer());
    {
        // The inner scope ends the summary while the log still exists, so its last counts can be
        // written and then checked.
        events::RefusalSummary summary(log, std::chrono::seconds(1));
        // The first bad_key is written at once with count=1 and the other four wait for the window
        // to end, giving count=4. rate_limited has nothing waiting, so it gets no second line.
        for (int i = 0; i < 5; ++i) summary.note("bad_key");
        summary.note("rate_limited");
        auto lines = out.taken();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "event=registrations.refused reason=bad_key count=1");
        EXPECT_EQ(lines[1], "event=registrations.refused reason=rate_limited count=1");

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.taken().size() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        lines = out.taken();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2], "event=registrations.refused reason=bad_key count=4");
        // A new reason again writes its first refusal at once; the second waits and is written by
        // the time the summary is destroyed.
        summary.note("bad_body");
        summary.note("bad_body");
    }
    // Released: what was still counted is told.
    const auto lines = out.taken();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "event=registrations.refused reason=bad_body count=1");
    EXPECT_EQ(lines[4], "event=registrations.refused reason=bad_body count=1");
}
