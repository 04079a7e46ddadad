#include "control/answer.h"
#include "control/channel.h"
#include "support/control_channel.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <mutex>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

using namespace tarnwick;

namespace {

namespace asio = boost::asio;
using Stream = asio::local::stream_protocol;
using namespace std::chrono_literals;

std::string echoKind(const control::Request& r) {
    control::Answer a;
    a.key = r.op == control::Op::RemoveNode ? "remove " + r.nodeID : "other";
    return control::formatAnswer(a);
}

// Skips the test on a system without local sockets (wine among them).
#define SKIP_WITHOUT_LOCAL_SOCKETS(dir)                                                                  \
    if (auto probe = control::Listener::open(dir, echoKind); !probe.ok() &&                            \
                                                              probe.error().is(control::ErrNoLocalSockets)) \
    GTEST_SKIP() << "this system offers no local sockets"

using testsupport::channelExchange;
using testsupport::ServingChannel;

TEST(ControlChannel, AnswersRequestsAndRefusesEverythingElse) {
    testsupport::TempDir dir;
    SKIP_WITHOUT_LOCAL_SOCKETS(dir.path());
    std::atomic<int> handled{0};
    ServingChannel serving(dir.path(), [&](const control::Request& r) {
        ++handled;
        return echoKind(r);
    });

#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(control::socketPath(dir.path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

    const std::string id = "00112233445566778899aabbccddeeff";
    auto answer = control::exchange(dir.path(), {control::Op::RemoveNode, id}, 5s);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, "{\"key\":\"remove " + id + "\"}\n");

    const std::string refused = "{\"error\":\"bad control request\"}\n";
    for (const std::string& bad : std::vector<std::string>{"nodes list", "nodes list\nnodes list\n", "GET / HTTP/1.1\r\n\r\n",
                            std::string(4096, 'x'), "key show \n"}) {
        EXPECT_EQ(channelExchange(dir.path(), bad), refused) << bad;
    }
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(channelExchange(dir.path(), "key show\n"), "{\"key\":\"other\"}\n");
}

TEST(ControlChannel, NoServerStaleSocketAndASecondServer) {
    testsupport::TempDir dir;
    SKIP_WITHOUT_LOCAL_SOCKETS(dir.path());
    EXPECT_TRUE(control::exchange(dir.path(), {}, 5s).error().is(control::ErrNoServer));

    {
        // A socket file whose server has gone, as a crash leaves it.
        asio::io_context io;
        Stream::acceptor gone(io, Stream::endpoint(control::socketPath(dir.path())));
    }
    ASSERT_TRUE(std::filesystem::exists(control::socketPath(dir.path())));
    EXPECT_TRUE(control::exchange(dir.path(), {}, 5s).error().is(control::ErrNoServer));

    {
        ServingChannel serving(dir.path(), echoKind);
        auto second = control::Listener::open(dir.path(), echoKind);
        ASSERT_FALSE(second.ok());
        EXPECT_NE(second.error().message().find("another server"), std::string::npos);
        EXPECT_TRUE(control::exchange(dir.path(), {}, 5s).ok());
    }
    EXPECT_FALSE(std::filesystem::exists(control::socketPath(dir.path())));
}

TEST(ControlChannel, AServerThatGoesBeforeAnsweringIsAnError) {
    testsupport::TempDir dir;
    SKIP_WITHOUT_LOCAL_SOCKETS(dir.path());
    asio::io_context io;
    Stream::acceptor acceptor(io, Stream::endpoint(control::socketPath(dir.path())));
    std::thread server([&] {
        Stream::socket s(io);
        acceptor.accept(s);
        std::string line;
        boost::system::error_code ec;
        asio::read(s, asio::dynamic_buffer(line), asio::transfer_exactly(11), ec);
        asio::write(s, asio::buffer("{\"key\":"), ec);  // half an answer, then gone
    });
    auto answer = control::exchange(dir.path(), {control::Op::ListNodes, ""}, 5s);
    server.join();
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().message().find("stopped before it answered"), std::string::npos);
}

// Reads what comes on socket until the other end closes it or `limit`
// passes: the bytes read, and whether it was closed.
struct ReadUntilClosed {
    std::size_t bytes = 0;
    bool closed = false;
};

ReadUntilClosed readUntilClosed(asio::io_context& io, Stream::socket& socket, std::chrono::seconds limit) {
    ReadUntilClosed result;
    std::vector<char> buf(1 << 16);
    std::function<void()> next = [&] {
        socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
            result.bytes += n;
            if (ec) {
                result.closed = ec != asio::error::operation_aborted;
                return;
            }
            next();
        });
    };
    next();
    io.restart();
    io.run_for(limit);
    // Still open: the pending read ends here, not after this function.
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    return result;
}

// A client that connects and says nothing, and one that asks for a long
// answer and never reads it, are each cut off at their own deadline, while
// another client is answered at once.
TEST(ControlChannel, ASilentOrNonReadingClientHoldsUpNobodyButItself) {
    testsupport::TempDir dir;
    SKIP_WITHOUT_LOCAL_SOCKETS(dir.path());
    const std::size_t longAnswer = 8 << 20;  // far beyond what the socket buffers hold
    ServingChannel serving(dir.path(), [&](const control::Request& r) {
        control::Answer a;
        a.key = r.op == control::Op::ListNodes ? std::string(longAnswer, 'k') : "other";
        return control::formatAnswer(a);
    });
    asio::io_context io;
    const Stream::endpoint endpoint(control::socketPath(dir.path()));
    Stream::socket silent(io), neverReads(io);
    silent.connect(endpoint);
    neverReads.connect(endpoint);
    asio::write(neverReads, asio::buffer(std::string_view("nodes list\n")));
    const auto asked = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(200ms);  // the server is now stuck writing to it

    // Well within the silent client's deadline, so it is answered beside
    // both, not after either.
    auto answer = control::exchange(dir.path(), {control::Op::ShowKey, ""}, 3s);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, "{\"key\":\"other\"}\n");

    const ReadUntilClosed silentEnd = readUntilClosed(io, silent, control::Listener::RequestTimeLimit + 3s);
    EXPECT_TRUE(silentEnd.closed);
    EXPECT_EQ(silentEnd.bytes, 0u);
    // It reads only once its deadline has passed: what the socket buffers
    // held, then the end.
    std::this_thread::sleep_until(asked + control::Listener::AnswerTimeLimit + 1s);
    const ReadUntilClosed neverReadEnd = readUntilClosed(io, neverReads, 3s);
    EXPECT_TRUE(neverReadEnd.closed);
    EXPECT_LT(neverReadEnd.bytes, longAnswer);
}

}  // namespace

namespace {

// Lines handed to the feed from another thread, as a server's events come.
struct QueuedFeed {
    std::mutex mu;
    std::string lines;
    std::atomic<int> released{0};

    void put(const std::string& line) {
        std::lock_guard lock(mu);
        lines += line + "\n";
    }
    control::Listener::Feeder feeder() {
        struct Feed : control::LineFeed {
            QueuedFeed& q;
            explicit Feed(QueuedFeed& queued) : q(queued) {}
            ~Feed() override { ++q.released; }
            std::string take() override {
                std::lock_guard lock(q.mu);
                return std::exchange(q.lines, {});
            }
        };
        return [this](const control::Request&) { return std::make_unique<Feed>(*this); };
    }
};

// A stream outlives the channel's answer deadline, brings lines put long
// after it began, and ends with the listener: the client sees the end and
// the feed is released.
TEST(ControlChannel, AFollowerStreamsPastTheDeadlinesUntilTheServerStops) {
    testsupport::TempDir dir;
    SKIP_WITHOUT_LOCAL_SOCKETS(dir.path());
    QueuedFeed queued;
    auto serving = std::make_unique<ServingChannel>(dir.path(), echoKind, queued.feeder());

    std::mutex mu;
    std::vector<std::string> seen;
    std::atomic<bool> ended{false};
    errs::Error result;
    std::thread follower([&] {
        result = control::follow(dir.path(), control::Request::ofEvents(control::Op::FollowEvents, true), 5s, [&](std::string_view line) {
            std::lock_guard lock(mu);
            seen.emplace_back(line);
        });
        ended = true;
    });
    auto seenCount = [&] {
        std::lock_guard lock(mu);
        return seen.size();
    };
    auto waitFor = [&](std::size_t n) {
        for (int i = 0; i < 200 && seenCount() < n; ++i) std::this_thread::sleep_for(50ms);
        return seenCount();
    };
    queued.put("first");
    EXPECT_EQ(waitFor(1), 1u);
    // Past the request deadline, with nothing sent meanwhile.
    std::this_thread::sleep_for(control::Listener::RequestTimeLimit + 500ms);
    queued.put("second");
    queued.put("third");
    EXPECT_EQ(waitFor(3), 3u);
    // Other requests are answered while the stream is open.
    EXPECT_EQ(channelExchange(dir.path(), "key show\n"), "{\"key\":\"other\"}\n");
    EXPECT_FALSE(ended);

    serving.reset();
    follower.join();
    EXPECT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(queued.released, 1);
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(ControlChannel, AFollowRequestWithoutAFeedIsRefused) {
    testsupport::TempDir dir;
    SKIP_WITHOUT_LOCAL_SOCKETS(dir.path());
    ServingChannel serving(dir.path(), echoKind);
    EXPECT_EQ(channelExchange(dir.path(), "events follow logfmt\n"),
              "{\"error\":\"this server has nothing to follow\"}\n");
    auto followed = control::follow(dir.path(), control::Request::ofEvents(control::Op::FollowEvents, false), 5s, [](std::string_view) {});
    EXPECT_EQ(followed.message(), "this server has nothing to follow");
}

TEST(ControlChannel, APathTooLongForASocketIsAnErrorNotACrash) {
    testsupport::TempDir dir;
    const std::string deep = dir.path() + "/" + std::string(120, 'd');
    std::filesystem::create_directories(deep);
    auto opened = control::Listener::open(deep, echoKind);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message().rfind("control socket ", 0), 0u) << opened.error().message();
    EXPECT_TRUE(control::exchange(deep, {}, 5s).error().is(control::ErrNoServer));
}

}  // namespace
