// What one client may take from the others: the time-outs that close a
// stalled connection, and the caps on open connections.
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/test_server.h"

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using httpserve::Request;
using httpserve::Response;
using testsupport::HttpConnection;
using testsupport::LoopbackSocket;
using testsupport::TcpClient;
using httpservetest::TestServer;
using Clock = std::chrono::steady_clock;

constexpr std::size_t BigAnswer = 16 << 20;  // far more than the socket buffers of both ends hold

httpserve::Router limitsRouter() {
    httpserve::Router router;
    router.handle("GET", "/hello", [](const Request&, Response& r) { r.body = "hello\n"; });
    router.handle("GET", "/big", [](const Request&, Response& r) { r.body.assign(BigAnswer, 'x'); });
    router.handle("POST", "/echo", [](const Request& q, Response& r) { r.body = q.body; },
                  httpserve::BodyReader{1 << 20});
    return router;
}

// Counts the connections open at the server.
class OpenConnections : public httpserve::ServerObserver {
public:
    void connectionOpened() override { ++open_; }
    void connectionClosed() override { --open_; }
    void requestAnswered(std::string_view, int, std::chrono::nanoseconds) override {}
    int open() const { return open_; }

private:
    std::atomic<int> open_{0};
};

bool helloAnswered(std::uint16_t port) { return testsupport::httpRequest(port, "GET", "/hello").status == 200; }

// Keeps a stalled client alive for as long as the case runs.
using Stalled = std::shared_ptr<void>;

template <class T>
Stalled keep(std::unique_ptr<T> client) {
    return Stalled(std::move(client));
}

#ifndef _WIN32
// A client that asks for a large answer and never reads it, with a small
// receive buffer so that the server's write stalls soon.
struct NonReader {
    int fd = -1;
    ~NonReader() {
        if (fd >= 0) ::close(fd);
    }
};

Stalled nonReader(std::uint16_t port) {
    auto client = std::make_unique<NonReader>();
    client->fd = testsupport::connectLoopback(port);
    const int small = 4096;
    ::setsockopt(client->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET /big HTTP/1.1\r\nHost: test\r\n\r\n";
    EXPECT_EQ(::send(client->fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    return keep(std::move(client));
}
#endif

TEST(HttpLimits, EachDeadlineClosesItsStalledConnectionWhileOthersAreServed) {
    constexpr auto Deadline = 1s;
    struct Case {
        const char* name;
        std::function<Stalled(std::uint16_t)> stall;
    };
    const std::vector<Case> cases{
        {"header never finished",
         [](std::uint16_t port) {
             auto client = std::make_unique<TcpClient>(port);
             client->send("GET /hello HTTP/1.1\r\nHo");
             return keep(std::move(client));
         }},
        {"kept alive and idle",
         [](std::uint16_t port) {
             auto client = std::make_unique<HttpConnection>(port);
             client->send("GET /hello HTTP/1.1\r\nHost: test\r\n\r\n");
             EXPECT_EQ(client->read().status, 200);
             return keep(std::move(client));
         }},
        {"body never finished",
         [](std::uint16_t port) {
             auto client = std::make_unique<TcpClient>(port);
             client->send("POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 1000\r\n\r\n0123456789");
             return keep(std::move(client));
         }},
#ifndef _WIN32
        {"answer never read", nonReader},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenConnections counter;
        httpserve::ServerOptions options;
        options.observer = &counter;
        options.headerTimeout = options.idleTimeout = options.bodyTimeout = options.writeTimeout = Deadline;
        TestServer server(limitsRouter(), options);

        const auto start = Clock::now();
        Stalled client = c.stall(server.port());
        // Normal clients come and go meanwhile; the stalled one alone stays.
        bool closed = false;
        while (!closed && Clock::now() - start < Deadline + 5s) {
            EXPECT_TRUE(helloAnswered(server.port()));
            std::this_thread::sleep_for(100ms);
            closed = counter.open() == 0;
        }
        const auto took = Clock::now() - start;
        EXPECT_TRUE(closed) << "still open after " << std::chrono::duration<double>(took).count() << " s";
        EXPECT_GE(took, Deadline * 8 / 10);
        EXPECT_TRUE(helloAnswered(server.port()));
    }
}

// At the cap, new connections wait in the listen queue, the server idle
// meanwhile, and are served once a connection closes.
TEST(HttpLimits, ConnectionsBeyondTheCapWaitUntilOneCloses) {
    httpserve::ServerOptions options;
    options.maxConnections = 4;
    options.threads = 1;
    TestServer server(limitsRouter(), options);
    std::vector<std::unique_ptr<HttpConnection>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<HttpConnection>(server.port()));
        held.back()->send("GET /hello HTTP/1.1\r\nHost: test\r\n\r\n");
        ASSERT_EQ(held.back()->read().status, 200);
    }

    TcpClient waiting(server.port());
    ASSERT_TRUE(waiting.connected());  // the system completes the handshake for the listen queue
    waiting.send("GET /hello HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
    [[maybe_unused]] const std::clock_t cpuBefore = std::clock();
    EXPECT_EQ(waiting.receiveMore(1500ms), LoopbackSocket::Received::TimedOut);
#ifndef _WIN32  // where std::clock() counts the time of the process's processors, not the wall clock's
    const double cpuSeconds = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuSeconds, 0.3) << "the server spins while it waits at the cap";
#endif

    held.pop_back();
    EXPECT_TRUE(waiting.receiveUntilClosed());
    EXPECT_EQ(testsupport::parseReply(waiting.received()).status, 200);
}

TEST(HttpLimits, ConnectionsPerAddressAreCappedExceptForTrustedProxies) {
    for (bool proxy : {false, true}) {
        SCOPED_TRACE(proxy ? "from a trusted proxy" : "from a client");
        httpserve::ServerOptions options;
        options.maxConnectionsPerAddress = 2;
        if (proxy) options.trustedProxies.push_back(*httpserve::parseAddressRange("127.0.0.0/8"));
        TestServer server(limitsRouter(), options);
        HttpConnection first(server.port()), second(server.port());
        for (HttpConnection* c : {&first, &second}) {
            c->send("GET /hello HTTP/1.1\r\nHost: test\r\n\r\n");
            ASSERT_EQ(c->read().status, 200);
        }
        TcpClient third(server.port());
        third.send("GET /hello HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(third.receiveUntilClosed());
        EXPECT_EQ(testsupport::parseReply(third.received()).status, proxy ? 200 : 0);
    }
}

}  // namespace
