// Listening, the header time-out and shutdown.
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/test_server.h"

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using httpserve::Request;
using httpserve::Response;
using testsupport::HttpConnection;
using testsupport::HttpReply;
using httpservetest::TestServer;

const std::string Hello = "GET /hello HTTP/1.1\r\nHost: test\r\n\r\n";
const std::string Slow = "GET /slow HTTP/1.1\r\nHost: test\r\n\r\n";

// A handler that reports when it starts and then waits until released. Its
// state is shared, since after a shutdown deadline the handler may outlive
// the test that started it.
struct Gate {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
};

httpserve::Router gatedRouter(const std::shared_ptr<Gate>& gate) {
    httpserve::Router router;
    router.handle("GET", "/hello", [](const Request&, Response& r) { r.body = "hello\n"; });
    router.handle("GET", "/slow", [gate](const Request&, Response& r) {
        gate->started.set_value();
        gate->released.wait();
        r.body = "slow\n";
        gate->finished = true;
    });
    return router;
}

TEST(HttpServer, ListenReportsAnAddressInUseOrMalformed) {
    TestServer first(httpserve::Router{});
    const std::string busy = "127.0.0.1:" + std::to_string(first.port());
    httpserve::Server second(httpserve::Router{}, {.address = busy});
    errs::Error error = second.listenAndServe();
    ASSERT_FALSE(error.ok());
    EXPECT_TRUE(error.message().starts_with("listen tcp " + busy + ": ")) << error.message();
    EXPECT_EQ(error.systemCode(), std::errc::address_in_use) << error.message();

    httpserve::Server malformed(httpserve::Router{}, {.address = "127.0.0.1"});
    EXPECT_EQ(malformed.listen().message(), "listen tcp: address 127.0.0.1: missing port in address");
}

TEST(HttpServer, ServeAfterShutdownReturnsClosedAtOnce) {
    httpserve::Server server(httpserve::Router{}, {.address = "127.0.0.1:0"});
    ASSERT_TRUE(server.listen().ok());
    server.shutdown(std::chrono::steady_clock::now());
    EXPECT_TRUE(server.serve().is(httpserve::ErrServerClosed));
    EXPECT_TRUE(server.listenAndServe().is(httpserve::ErrServerClosed));
}

TEST(HttpServer, HeaderTimeoutRunsFromTheStartOrTheFirstByteOfALaterRequest) {
    // Long enough that the clients sending whole requests are never cut off on
    // a busy machine; the test only waits for the others to be.
    TestServer server(gatedRouter(std::make_shared<Gate>()), {.headerTimeout = 1s});
    HttpConnection silent(server.port());
    HttpConnection partial(server.port());
    partial.send("GET /hello HTTP/1.1\r\nHost: te");
    HttpConnection kept(server.port());
    kept.send(Hello);
    EXPECT_EQ(kept.read().body, "hello\n");
    HttpConnection keptThenPartial(server.port());
    keptThenPartial.send(Hello);
    EXPECT_EQ(keptThenPartial.read().body, "hello\n");

    // A kept-alive connection may stay idle for longer than the time-out...
    std::this_thread::sleep_for(1500ms);
    kept.send(Hello);
    EXPECT_EQ(kept.read().body, "hello\n");
    // ...while a request that has begun to arrive has its time from then on.
    keptThenPartial.send("GET /hello HTTP/1.1\r\nHost: te");

    // Each of the others is closed without an answer once its time is up.
    EXPECT_EQ(silent.readUntilClosed(), "");
    EXPECT_EQ(partial.readUntilClosed(), "");
    EXPECT_EQ(keptThenPartial.readUntilClosed(), "");
}

TEST(HttpServer, ShutdownClosesIdleConnectionsAndWaitsForRequestsInProgress) {
    auto gate = std::make_shared<Gate>();
    TestServer server(gatedRouter(gate));
    HttpConnection idle(server.port());
    HttpConnection kept(server.port());
    kept.send(Hello);
    EXPECT_EQ(kept.read().body, "hello\n");
    HttpConnection busy(server.port());
    busy.send(Slow);
    gate->started.get_future().wait();

    auto shutdown = std::async(std::launch::async, [&] {
        server.server().shutdown(std::chrono::steady_clock::now() + 60s);
        return gate->finished.load();
    });
    // Idle connections close at once, so shutdown is under way...
    EXPECT_EQ(idle.readUntilClosed(), "");
    EXPECT_EQ(kept.readUntilClosed(), "");
    // ...while the request in progress runs to its end and gets its answer.
    gate->release.set_value();
    HttpReply answer = busy.read();
    EXPECT_EQ(answer.body, "slow\n");
    EXPECT_EQ(answer.header("Connection"), "close");
    EXPECT_EQ(busy.readUntilClosed(), "");

    EXPECT_TRUE(shutdown.get()) << "shutdown returned while the handler still ran";
    EXPECT_TRUE(server.served().is(httpserve::ErrServerClosed));
}

TEST(HttpServer, ShutdownDeadlineCutsAStuckRequestShortYetServeLeavesNoThreadBehind) {
    auto gate = std::make_shared<Gate>();
    TestServer server(gatedRouter(gate));
    HttpConnection busy(server.port());
    busy.send(Slow);
    gate->started.get_future().wait();

    auto shutdown = std::async(std::launch::async,
                               [&] { server.server().shutdown(std::chrono::steady_clock::now() + 200ms); });
    ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready) << "shutdown ignored its deadline";
    // What the handler uses must outlive it, so serve() returns only once the
    // thread that runs it is back and joined.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(server.serving()) << "serve() returned while a handler still ran";

    gate->release.set_value();
    EXPECT_TRUE(server.served().is(httpserve::ErrServerClosed));
    EXPECT_TRUE(gate->finished);
    EXPECT_EQ(busy.readUntilClosed(), "");  // the connection was given up: no answer
}

}  // namespace
