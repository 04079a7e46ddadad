// The hand-over of a handler's answer: kept when it comes before anyone
// waits, posted to the strand when it comes after, and never both.
#include "httpserve/pending_reply.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwick;

namespace {

using httpserve::PendingReply;
using httpserve::Response;

Response answer(std::string body) {
    Response r;
    r.body = std::move(body);
    return r;
}

TEST(PendingReply, AnAnswerIsTakenAtOnceOrPostedOnceWhenever) {
    // The moment at which the handler answers, relative to the calls that the loop below makes in
    // a fixed order.
    enum class When { BeforeTake, BetweenTakeAndWait, AfterWait, AfterClose };
    struct Case {
        When when;
        bool taken;            // takeAnswer() had it
        std::vector<std::string> resumed;  // what the strand received
    };
    // In BetweenTakeAndWait the answer comes after takeAnswer() has found none, so wait() must
    // still pick it up or the request would never resume. After close() the callback is not run at
    // all: a call without an answer would show up as "nothing".
    const Case cases[] = {
        {When::BeforeTake, true, {}},
        {When::BetweenTakeAndWait, false, {"a"}},
        {When::AfterWait, false, {"a"}},
        {When::AfterClose, false, {}},
    };
    for (const Case& c : cases) {
        boost::asio::io_context io;
        PendingReply pending;
        std::vector<std::string> resumed;
        auto give = [&] {
            pending.deliver(answer("a"));
            pending.deliver(answer("b"));  // only the first counts
        };
        if (c.when == When::BeforeTake) give();
        std::optional<Response> taken;
        const bool had = pending.takeAnswer(taken);
        if (c.when == When::BetweenTakeAndWait) give();
        if (c.when == When::AfterClose) pending.close();
        if (!had) {
            pending.wait(boost::asio::make_strand(io), [&](std::optional<Response> r) {
                resumed.push_back(r ? r->body : "nothing");
            });
        }
        if (c.when == When::AfterWait || c.when == When::AfterClose) give();
        // The callback is posted and not called directly, so it runs only in here. A second
        // posting would appear in resumed as well.
        io.run();
        // In the AfterClose case this is the second close(), which must do no harm.
        pending.close();
        EXPECT_EQ(had, c.taken) << static_cast<int>(c.when);
        if (had) {
            EXPECT_EQ(taken->body, "a");
        }
        EXPECT_EQ(resumed, c.resumed) << static_cast<int>(c.when);
    }
}

}  // namespace
