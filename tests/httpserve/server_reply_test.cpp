// Handlers that answer later, from another thread, through their Reply.
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/test_server.h"

using namespace tarnwick;

namespace {

using httpserve::Reply;
using httpserve::Request;
using httpserve::Response;
using testsupport::HttpConnection;
using httpservetest::TestServer;

std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n\r\n"; }

// Holds the Reply of the handler of /later until the test gives the answer.
struct Pending {
    std::promise<void> started;
    std::mutex mu;
    std::optional<Reply> reply;
    const Request* request = nullptr;

    void answer(std::string body) {
        std::lock_guard lock(mu);
        Response response;
        response.body = std::move(body) + " " + request->target;  // the request is still valid
        (*reply)(std::move(response));
    }
};

httpserve::Router laterRouter(const std::shared_ptr<Pending>& pending) {
    httpserve::Router router;
    router.handle("GET", "/hello", [](const Request&, Response& r) { r.body = "hello\n"; });
    router.handleAsync("GET", "/later", [pending](const Request& q, Reply reply) {
        {
            std::lock_guard lock(pending->mu);
            pending->reply = reply;
            pending->request = &q;
        }
        pending->started.set_value();
    });
    router.handleAsync("GET", "/dropped", [](const Request&, Reply) {});
    router.handleAsync("GET", "/twice", [](const Request&, Reply reply) {
        Response first, second;
        first.body = "first\n";
        second.body = "second\n";
        reply(first);
        reply(second);
    });
    router.handleAsync("GET", "/throws", [](const Request&, Reply) { throw std::runtime_error("broken"); });
    return router;
}

// A server with a single pool thread and a connection whose request to
// /later waits in its handler until the test answers it.
struct WaitingRequest {
    explicit WaitingRequest(std::string_view target)
        : pending(std::make_shared<Pending>()), server(laterRouter(pending), {.threads = 1}), waiting(server.port()) {
        waiting.send(get(target));
        pending->started.get_future().wait();
    }

    std::shared_ptr<Pending> pending;
    TestServer server;
    HttpConnection waiting;
};

TEST(HttpReply, AWaitingHandlerHoldsNoThreadOfThePool) {
    WaitingRequest w("/later?x");

    // The only pool thread serves the other connections meanwhile.
    for (int i = 0; i < 3; ++i) {
        HttpConnection other(w.server.port());
        other.send(get("/hello"));
        EXPECT_EQ(other.read().body, "hello\n");
    }

    std::thread([&] { w.pending->answer("later"); }).join();
    EXPECT_EQ(w.waiting.read().body, "later /later?x");
    w.waiting.send(get("/hello"));  // the connection goes on as after any answer
    EXPECT_EQ(w.waiting.read().body, "hello\n");
}

TEST(HttpReply, OneAnswerPerRequestWhateverTheHandlerDoes) {
    TestServer server(laterRouter(std::make_shared<Pending>()), {.threads = 1});
    HttpConnection client(server.port());
    client.send(get("/dropped") + get("/twice") + get("/throws") + get("/hello"));
    EXPECT_EQ(client.read().status, 500);  // the Reply went away unanswered
    EXPECT_EQ(client.read().body, "first\n");
    EXPECT_EQ(client.read().status, 500);
    EXPECT_EQ(client.read().body, "hello\n");  // nothing more came between
}

// An answer that another thread gives while the handler still runs, or at
// about the moment it returns, reaches the right request, once.
TEST(HttpReply, AnswersFromOtherThreadsBeforeOrAsTheHandlerReturns) {
    std::mutex mu;
    std::vector<std::thread> answering;
    auto answerOn = [](Reply reply, std::string body) {
        Response response;
        response.body = std::move(body);
        reply(std::move(response));
    };
    httpserve::Router router;
    router.handleAsync("GET", "/joined", [&](const Request& q, Reply reply) {
        std::thread(answerOn, reply, q.target).join();
    });
    router.handleAsync("GET", "/racing", [&](const Request& q, Reply reply) {
        std::lock_guard lock(mu);
        answering.emplace_back(answerOn, reply, q.target);
    });
    TestServer server(std::move(router), {.threads = 1});
    HttpConnection client(server.port());
    for (int i = 0; i < 200; ++i) {
        const std::string target = (i % 2 ? "/joined?" : "/racing?") + std::to_string(i);
        client.send(get(target));
        EXPECT_EQ(client.read().body, target);
    }
    std::lock_guard lock(mu);
    for (std::thread& t : answering) t.join();
}

TEST(HttpReply, AnAnswerAfterTheServerIsGoneGoesNowhere) {
    std::shared_ptr<Pending> pending;
    {
        WaitingRequest w("/later");
        pending = w.pending;
        // At the deadline the connection is closed and serve() returns: no
        // thread waits for the answer.
        w.server.server().shutdown(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        EXPECT_EQ(w.waiting.readUntilClosed(), "");
        EXPECT_TRUE(w.server.served().is(httpserve::ErrServerClosed));
    }
    // The request went with the server; the answer goes nowhere.
    std::lock_guard lock(pending->mu);
    (*pending->reply)(Response{});
    pending->reply.reset();
}

}  // namespace
