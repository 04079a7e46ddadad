// The admin listener's own bookkeeping: events numbered and kept for the
// long poll, and the activity turned into rates and the last hour.
#include "admin/activity.h"
#include "admin/event_history.h"
#include "datetext/date_text.h"
#include "events/records.h"

#include <gtest/gtest.h>

#include <optional>
#include <cstring>
#include <regex>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;

struct Answered {
    std::optional<httpserve::Response> response;
    httpserve::Reply reply{[this](std::optional<httpserve::Response> r) { response = std::move(r); }};
};

std::string lastOf(const std::string& body) {
    std::smatch m;
    return std::regex_search(body, m, std::regex(R"re("last":([0-9]+))re")) ? std::string(m[1]) : "";
}

std::size_t eventsIn(const std::string& body) {
    std::size_t n = 0;
    for (std::size_t at = body.find("\"event\":"); at != std::string::npos; at = body.find("\"event\":", at + 1)) ++n;
    return n;
}

// Numbers run on past what is kept; a reader gets what came after its
// number, or everything kept when its number is no longer kept or unknown.
TEST(EventHistory, GivesTheEventsAfterANumberFromTheLastThousand) {
    events::Log log(events::Format::Json, [](std::string_view) {});
    admin::EventHistory history(log);
    // Taken as the listener's ticker takes them, long before the log's
    // follower would fall behind.
    for (int i = 0; i < 1005; ++i) {
        log.emit(events::keyCreated("k" + std::to_string(i)));
        if (i % 100 == 0) history.pump(admin::EventHistory::Clock::now());
    }

    struct Case {
        std::uint64_t after;
        std::size_t events;
        const char* first;  // the key of the first event given
    };
    for (const Case& c : {Case{0, 1000, "k5"}, Case{1004, 1, "k1004"}, Case{1000, 5, "k1000"}, Case{5, 1000, "k5"},
                          Case{6, 999, "k6"}, Case{4, 1000, "k5"}, Case{2000, 1000, "k5"}, Case{1005, 0, nullptr}}) {
        Answered a;
        history.answer(c.after, 0s, a.reply);
        ASSERT_TRUE(a.response) << c.after;
        EXPECT_EQ(lastOf(a.response->body), "1005") << c.after;
        EXPECT_EQ(eventsIn(a.response->body), c.events) << c.after;
        if (c.first) {
            EXPECT_NE(a.response->body.find(std::string(R"("events":[{"time":")")), std::string::npos);
            const auto at = a.response->body.find("\"key\":\"");
            EXPECT_EQ(a.response->body.substr(at + 7, std::strlen(c.first) + 1), std::string(c.first) + "\"") << c.after;
        }
    }
}

// A reader that holds the last number waits: a new event answers it, so does
// the end of its wait, and so does the history's stop.
TEST(EventHistory, AReaderAtTheLastNumberWaitsForTheNextEvent) {
    events::Log log(events::Format::Json, [](std::string_view) {});
    admin::EventHistory history(log);
    log.emit(events::serverActive());
    const auto now = admin::EventHistory::Clock::now();

    Answered woken, timedOut, stopped;
    history.answer(1, 60s, woken.reply);
    EXPECT_FALSE(woken.response);
    log.emit(events::keyRotated());
    history.pump(now);
    ASSERT_TRUE(woken.response);
    EXPECT_EQ(lastOf(woken.response->body), "2");
    EXPECT_EQ(eventsIn(woken.response->body), 1u);

    history.answer(2, 1s, timedOut.reply);
    history.answer(2, 60s, stopped.reply);
    history.pump(now + 500ms);
    EXPECT_FALSE(timedOut.response);
    history.pump(admin::EventHistory::Clock::now() + 2s);
    ASSERT_TRUE(timedOut.response);
    EXPECT_EQ(eventsIn(timedOut.response->body), 0u);
    EXPECT_FALSE(stopped.response);
    history.stop();
    ASSERT_TRUE(stopped.response);
    EXPECT_EQ(lastOf(stopped.response->body), "2");
}

// What the counters grew by between samples goes to the minute of the later
// sample; rates come from the last two samples.
TEST(Activity, GrowthGoesToTheMinuteOfTheLaterSample) {
    admin::Activity activity;
    const auto start = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) - 70min;
    activity.sample(start + 9min, {0, 0, 0});
    activity.sample(start + 10min + 50s, {5, 50, 5000});  // its growth is before the hour shown
    activity.sample(start + 69min + 50s, {7, 60, 6000});
    activity.sample(start + 70min + 10s, {8, 100, 10000});
    activity.sample(start + 70min + 20s, {8, 100, 10500});

    const admin::Rates rates = activity.rates();
    EXPECT_EQ(rates.datagramsPerSecond, 0);
    EXPECT_EQ(rates.bytesPerSecond, 50);

    const std::vector<admin::Minute> hour = activity.lastHour(start + 70min + 30s);
    ASSERT_EQ(hour.size(), 60u);
    EXPECT_EQ(hour.back().start, datetext::rfc3339(start + 70min));
    EXPECT_EQ(hour.back().registrations, 1);
    EXPECT_EQ(hour.back().datagrams, 40);
    EXPECT_EQ(hour.back().bytes, 4500);
    EXPECT_EQ(hour[58].registrations, 2);
    EXPECT_EQ(hour[58].bytes, 1000);
    std::int64_t earlier = 0;
    for (std::size_t i = 0; i < 58; ++i) earlier += hour[i].registrations + hour[i].datagrams + hour[i].bytes;
    EXPECT_EQ(earlier, 0);
}

}  // namespace
