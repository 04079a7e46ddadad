#include "control/channel.h"

#include "fsys/files.h"
#include "control/answer.h"
#include "control/peer.h"
#include "control/socket_address.h"

#include <filesystem>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tarnwick::control {

namespace asio = boost::asio;
using boost::system::error_code;
using Stream = asio::local::stream_protocol;

namespace {

constexpr auto AsTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto AcceptRetry = std::chrono::milliseconds(100);

// A socket file that nobody answers on was left by a server that has gone
// (a crash leaves it behind) and is removed; one that answers belongs to a
// running server.
errs::Error clearStaleSocket(const std::string& path) {
    std::error_code missing;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, missing))) return {};
    auto address = socketAddress(path);
    if (!address.ok()) return address.error();
    asio::io_context io;
    Stream::socket probe(io);
    error_code ec;
    probe.connect(*address, ec);
    if (ec == asio::error::address_family_not_supported) return errs::Error::of(ErrNoLocalSockets);
    if (!ec) return errs::Error::of(ErrChannelInUse, "another server is serving on " + path);
    std::error_code removed;
    std::filesystem::remove(path, removed);
    if (removed) return errs::Error::system(removed, "remove stale " + path);
    return {};
}

errs::Error listenOn(Stream::acceptor& acceptor, const std::string& path) {
    auto address = socketAddress(path);
    if (!address.ok()) return address.error();
    error_code ec;
    acceptor.open(Stream(), ec);
    if (ec == asio::error::address_family_not_supported) return errs::Error::of(ErrNoLocalSockets);
    if (!ec) acceptor.bind(*address, ec);
    if (ec) return errs::Error::system(ec, "listen " + path);
    // No connection can come before listen, so nobody else ever meets the
    // socket before it is owner-only.
    if (auto err = restrictToOwner(path); !err.ok()) return err;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return errs::Error::system(ec, "listen " + path);
    return {};
}

}  // namespace

struct Listener::State {
    asio::io_context io;
    Stream::acceptor acceptor{io};
    std::string path;
    Handler handler;
    Feeder feeder;

    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serveOne(Stream::socket socket);
    asio::awaitable<void> stream(std::shared_ptr<Stream::socket> socket, asio::steady_timer& limit,
                                 std::unique_ptr<LineFeed> feed);
    void close();
};

std::string socketPath(const std::string& dataDir) { return fsys::joinPath(dataDir, "control.sock"); }

Listener::Listener(std::unique_ptr<State> state) : s_(std::move(state)) {}

errs::Result<std::unique_ptr<Listener>> Listener::open(const std::string& dataDir, Handler handler,
                                                       Feeder feeder) {
    auto state = std::make_unique<State>();
    state->path = socketPath(dataDir);
    state->handler = std::move(handler);
    state->feeder = std::move(feeder);
    if (auto err = clearStaleSocket(state->path); !err.ok()) return err;
    if (auto err = listenOn(state->acceptor, state->path); !err.ok()) {
        std::error_code ignored;
        if (state->acceptor.is_open()) std::filesystem::remove(state->path, ignored);
        return err;
    }
    return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

Listener::~Listener() {
    stop();
    s_->close();
}

void Listener::run() {
    asio::co_spawn(s_->io, s_->acceptLoop(), asio::detached);
    s_->io.run();
}

void Listener::stop() {
    asio::post(s_->io, [state = s_.get()] {
        state->close();
        state->io.stop();
    });
}

// The socket file goes first: a server that takes the data directory over
// meanwhile finds either this one answering or no file, and never has the
// socket file it made removed by this one.
void Listener::State::close() {
    if (!acceptor.is_open()) return;
    std::error_code notRemoved;
    std::filesystem::remove(path, notRemoved);
    error_code ignored;
    acceptor.close(ignored);
}

// Each connection is served by a coroutine of its own, so that one waiting
// for a slow client never holds up the next.
asio::awaitable<void> Listener::State::acceptLoop() {
    asio::steady_timer pause(io);
    while (acceptor.is_open()) {
        auto [ec, socket] = co_await acceptor.async_accept(AsTuple);
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors, say: the next try waits a little rather
            // than spin on the same failure.
            pause.expires_after(AcceptRetry);
            co_await pause.async_wait(AsTuple);
            continue;
        }
        // Someone else's connection is closed before a byte is read.
        if (!clientMayControl(socket)) continue;
        asio::co_spawn(io, serveOne(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> Listener::State::serveOne(Stream::socket accepted) {
    // A client that does not send its request, or take its answer, in time
    // is cut off. The timer shares the socket, since its handler may run
    // after this coroutine ends.
    auto socket = std::make_shared<Stream::socket>(std::move(accepted));
    asio::steady_timer limit(io);
    auto cutOffAfter = [&](std::chrono::steady_clock::duration time) {
        limit.expires_after(time);
        limit.async_wait([socket](error_code ec) {
            error_code ignored;
            if (!ec) socket->close(ignored);
        });
    };
    cutOffAfter(RequestTimeLimit);
    std::string received;
    auto [ec, lineBytes] =
        co_await asio::async_read_until(*socket, asio::dynamic_buffer(received, MaxRequestBytes), '\n', AsTuple);
    if (ec && received.empty()) co_return;  // gone before a word: nobody to answer
    // The request must be the whole of what came: one line and nothing after.
    auto request = ec || lineBytes != received.size() ? errs::Result<Request>(errs::Error::of(ErrBadRequest))
                                                       : parseRequest(received);
    if (request.ok() && streams(request->op)) {
        std::unique_ptr<LineFeed> feed = feeder ? feeder(*request) : nullptr;
        if (feed) {
            co_await stream(socket, limit, std::move(feed));
            co_return;
        }
        request = errs::Error::make("this server has nothing to follow");
    }
    std::string answer = request.ok() ? handler(*request) : formatError(request.error().message());
    cutOffAfter(AnswerTimeLimit);
    auto [wrote, written] = co_await asio::async_write(*socket, asio::buffer(answer), AsTuple);
    limit.cancel();
    if (wrote) co_return;
    error_code ignored;
    socket->shutdown(Stream::socket::shutdown_both, ignored);
}

// The answer first, then the feed's lines as they come. Each write must be
// taken in time like an answer; between writes the stream waits as long as
// it takes. Ends when a write fails (the client went) or when the listener
// stops, which destroys this coroutine and with it the feed.
asio::awaitable<void> Listener::State::stream(std::shared_ptr<Stream::socket> socket, asio::steady_timer& limit,
                                              std::unique_ptr<LineFeed> feed) {
    asio::steady_timer poll(io);
    std::string pending = formatAnswer({});
    for (;;) {
        if (pending.empty()) {
            pending = feed->take();
            if (pending.empty()) {
                poll.expires_after(FeedPoll);
                auto [waited] = co_await poll.async_wait(AsTuple);
                if (waited) co_return;
                continue;
            }
        }
        limit.expires_after(AnswerTimeLimit);
        limit.async_wait([socket](error_code ec) {
            error_code ignored;
            if (!ec) socket->close(ignored);
        });
        auto [wrote, written] = co_await asio::async_write(*socket, asio::buffer(pending), AsTuple);
        limit.cancel();
        if (wrote) co_return;
        pending.clear();
    }
}

}  // namespace tarnwick::control
