#include "httpserve/server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "httpserve/connection.h"
#include "httpserve/exception_text.h"
#include "httpserve/listener.h"
#include "httpserve/usable_cores.h"
#include "logline/log.h"
#include "sync/mutex.h"

namespace tarnwick::httpserve {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto FirstRetryDelay = std::chrono::milliseconds(5);
constexpr auto LastRetryDelay = std::chrono::milliseconds(1000);
constexpr auto AsTuple = asio::as_tuple(asio::use_awaitable);

// Accept failures that pass once the process has descriptors or memory again.
bool isShortage(error_code error) {
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory || error == std::errc::too_many_files_open_in_system;
}

unsigned threadCount(unsigned wanted) { return wanted != 0 ? wanted : usableCores(); }

}  // namespace

// Each pool thread runs an event loop of its own, and each connection lives
// on one of them from its accept to its end: its work needs neither a strand
// nor a lock, and never moves between processors. The accept loop runs on
// the first loop and hands connections to the loops in turn.
struct Server::Impl {
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

    Impl(Router r, ServerOptions o) : router(std::move(r)), options(std::move(o)) {
        const unsigned threads = threadCount(options.threads);
        for (unsigned i = 0; i < threads; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
    }

    asio::awaitable<errs::Error> acceptLoop();
    bool hasRoom() EXCLUDES(mu);
    void startConnection(tcp::socket socket) EXCLUDES(mu);
    void connectionEnded(const std::shared_ptr<Connection>& connection, std::exception_ptr failure) EXCLUDES(mu);
    void acceptLoopEnded(errs::Error error) EXCLUDES(mu);
    void threadExited() EXCLUDES(mu);
    void abandonedConnectionClosed() EXCLUDES(mu);
    void stopAccepting() REQUIRES(mu);
    void abandon() REQUIRES(mu);
    asio::io_context& nextLoop() EXCLUDES(mu);
    // Lets the loops end once they run out of work, when nothing is left to
    // serve.
    void releaseLoopsIfDoneLocked() REQUIRES(mu);

    // Declaration order matters when this is destroyed: the loops go before
    // the router and flags that their pending work refers to, and the
    // acceptor and connections go before the loops their sockets use.
    const Router router;
    const ServerOptions options;
    std::atomic<bool> shuttingDown{false};
    const ConnectionContext context{router,
                                    options.headerTimeout,
                                    options.idleTimeout,
                                    options.bodyTimeout,
                                    options.writeTimeout,
                                    options.trustedProxies,
                                    shuttingDown,
                                    options.observer};

    sync::Mutex mu;
    std::condition_variable changed;                 // signalled when shutdown() or serve() may stop waiting
    bool accepting GUARDED_BY(mu) = false;           // the accept loop runs
    bool waitingForRoom GUARDED_BY(mu) = false;      // the accept loop waits for a connection to close
    bool abandoned GUARDED_BY(mu) = false;           // serve() no longer waits for open connections
    std::size_t closesPending GUARDED_BY(mu) = 0;    // abandoned connections not closed yet
    unsigned runningThreads GUARDED_BY(mu) = 0;      // pool threads inside io_context::run
    std::size_t nextLoopIndex GUARDED_BY(mu) = 0;    // the loop of the next accepted connection
    std::vector<WorkGuard> keepRunning GUARDED_BY(mu);  // the loops run while connections may still come
    errs::Error acceptError GUARDED_BY(mu);          // what stopped the accept loop, if not a shutdown
    std::uint16_t port GUARDED_BY(mu) = 0;

    std::vector<std::unique_ptr<asio::io_context>> loops;  // one for each pool thread
    std::optional<tcp::acceptor> acceptor;       // used on the first loop once serve() runs
    std::optional<asio::steady_timer> retryTimer;  // the accept loop's pause after a shortage or at the cap
    std::unordered_set<std::shared_ptr<Connection>> connections GUARDED_BY(mu);
    // Open connections of each peer address; no more entries than connections.
    std::unordered_map<asio::ip::address, std::size_t> perAddress GUARDED_BY(mu);
};

asio::awaitable<errs::Error> Server::Impl::acceptLoop() {
    auto retryDelay = FirstRetryDelay;
    for (;;) {
        // At the cap, connections wait in the listen queue until one closes
        // here and cancels the timer.
        if (!hasRoom()) {
            retryTimer->expires_at(std::chrono::steady_clock::time_point::max());
            co_await retryTimer->async_wait(AsTuple);
            if (shuttingDown) co_return errs::Error{};
            continue;
        }
        tcp::socket socket(nextLoop());
        auto [error] = co_await acceptor->async_accept(socket, AsTuple);
        if (shuttingDown) co_return errs::Error{};
        if (!error) {
            retryDelay = FirstRetryDelay;
            startConnection(std::move(socket));
        } else if (isShortage(error)) {
            logline::line("http: accept error: " + errs::Error::system(error).message() + "; retrying in " +
                          std::to_string(retryDelay.count()) + "ms");
            retryTimer->expires_after(retryDelay);
            co_await retryTimer->async_wait(AsTuple);
            retryDelay = std::min(retryDelay * 2, LastRetryDelay);
        } else if (error != asio::error::connection_aborted && error != asio::error::connection_reset) {
            co_return errs::Error::system(error, "accept tcp");
        }
    }
}

asio::io_context& Server::Impl::nextLoop() {
    sync::Lock lock(mu);
    asio::io_context& loop = *loops[nextLoopIndex];
    nextLoopIndex = (nextLoopIndex + 1) % loops.size();
    return loop;
}

void Server::Impl::releaseLoopsIfDoneLocked() {
    if (!accepting && connections.empty()) keepRunning.clear();
}

bool Server::Impl::hasRoom() {
    sync::Lock lock(mu);
    waitingForRoom = connections.size() >= options.maxConnections;
    return !waitingForRoom;
}

// A peer over its own cap is closed at once; a trusted proxy carries many
// clients and has none.
void Server::Impl::startConnection(tcp::socket socket) {
    error_code error;
    const asio::ip::address peer = plainAddress(socket.remote_endpoint(error).address());
    if (error) return;  // already gone
    const bool proxy = isTrustedProxy(peer, options.trustedProxies);
    auto connection = std::make_shared<Connection>(std::move(socket), peer, context);
    {
        sync::Lock lock(mu);
        std::size_t& open = perAddress[peer];
        if (open >= options.maxConnectionsPerAddress && !proxy) {
            if (open == 0) perAddress.erase(peer);
            return;  // the socket closes with the connection
        }
        ++open;
        connections.insert(connection);
    }
    if (options.observer) options.observer->connectionOpened();
    asio::co_spawn(connection->executor(), connection->run(), [this, connection](std::exception_ptr failure) {
        connectionEnded(connection, failure);
    });
}

void Server::Impl::connectionEnded(const std::shared_ptr<Connection>& connection, std::exception_ptr failure) {
    if (failure) logline::line("http: connection failed: " + exceptionText(failure));
    if (options.observer) options.observer->connectionClosed();
    sync::Lock lock(mu);
    connections.erase(connection);
    if (auto counted = perAddress.find(connection->peer()); counted != perAddress.end() && --counted->second == 0) {
        perAddress.erase(counted);
    }
    if (waitingForRoom && connections.size() < options.maxConnections) {
        waitingForRoom = false;
        asio::post(acceptor->get_executor(), [this] { retryTimer->cancel(); });
    }
    if (connections.empty()) {
        releaseLoopsIfDoneLocked();
        changed.notify_all();  // what shutdown() waits for
    }
}

void Server::Impl::acceptLoopEnded(errs::Error error) {
    sync::Lock lock(mu);
    accepting = false;
    if (!error.ok()) {
        acceptError = error;
        shuttingDown = true;
        abandon();
    }
    releaseLoopsIfDoneLocked();
    changed.notify_all();
}

void Server::Impl::threadExited() {
    sync::Lock lock(mu);
    --runningThreads;
    changed.notify_all();
}

void Server::Impl::stopAccepting() {
    if (!acceptor) return;
    if (!accepting) {
        error_code ignored;
        acceptor->close(ignored);  // no thread uses it
        return;
    }
    asio::post(acceptor->get_executor(), [this] {
        error_code ignored;
        acceptor->close(ignored);
        retryTimer->cancel();
    });
}

// Closes the connections still open and lets serve() stop the pool without
// waiting for them to end. Each is closed on its own loop, so a connection
// whose handler still runs is closed once the handler returns.
void Server::Impl::abandon() {
    abandoned = true;
    closesPending = connections.size();
    for (const auto& connection : connections) {
        asio::post(connection->executor(), [this, connection] {
            connection->close();
            abandonedConnectionClosed();
        });
    }
    changed.notify_all();
}

void Server::Impl::abandonedConnectionClosed() {
    sync::Lock lock(mu);
    --closesPending;
    changed.notify_all();
}

Server::Server(Router router, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(router), std::move(options))) {}

Server::~Server() = default;

errs::Error Server::listen() {
    Impl& impl = *impl_;
    sync::Lock lock(impl.mu);
    if (impl.shuttingDown) return errs::Error::of(ErrServerClosed);
    const asio::any_io_executor first = impl.loops.front()->get_executor();
    errs::Result<tcp::acceptor> acceptor = openListener(first, impl.options.address);
    if (!acceptor.ok()) return acceptor.error();
    error_code ignored;
    impl.port = acceptor->local_endpoint(ignored).port();
    impl.acceptor.emplace(std::move(*acceptor));
    impl.retryTimer.emplace(first);
    return {};
}

std::uint16_t Server::port() const {
    sync::Lock lock(impl_->mu);
    return impl_->port;
}

errs::Error Server::serve() {
    std::shared_ptr<Impl> impl = impl_;
    const std::size_t threads = impl->loops.size();
    {
        sync::Lock lock(impl->mu);
        if (impl->shuttingDown) return errs::Error::of(ErrServerClosed);
        if (!impl->acceptor) return errs::Error::make("http: serve called before listen");
        impl->accepting = true;
        impl->runningThreads = static_cast<unsigned>(threads);
        for (const auto& loop : impl->loops) impl->keepRunning.push_back(asio::make_work_guard(*loop));
    }
    asio::co_spawn(impl->acceptor->get_executor(), impl->acceptLoop(),
                   [raw = impl.get()](std::exception_ptr failure, errs::Error error) {
                       raw->acceptLoopEnded(failure ? errs::Error::make("http: accept loop failed: " +
                                                                        exceptionText(failure))
                                                    : error);
                   });
    std::vector<std::thread> pool;
    for (std::size_t i = 0; i < threads; ++i) {
        pool.emplace_back([impl, i] {
            impl->loops[i]->run();
            impl->threadExited();
        });
    }

    // After an abandon the pool stops once every connection is closed: the
    // work left (connections waiting for a Reply, say) is dropped unrun and
    // their Replies lead nowhere from then on. Each
    // thread is joined, so no handler outlives serve() and what it uses.
    sync::Lock lock(impl->mu);
    impl->changed.wait(lock.native(), [&]() REQUIRES(impl->mu) {
        return impl->runningThreads == 0 || (impl->abandoned && impl->closesPending == 0);
    });
    errs::Error result = !impl->acceptError.ok() ? impl->acceptError : errs::Error::of(ErrServerClosed);
    impl->keepRunning.clear();
    lock.unlock();
    for (const auto& loop : impl->loops) loop->stop();
    for (std::thread& thread : pool) thread.join();
    lock.lock();
    for (const auto& connection : impl->connections) connection->dropPendingReply();
    return result;
}

errs::Error Server::listenAndServe() {
    if (errs::Error error = listen(); !error.ok()) return error;
    return serve();
}

void Server::shutdown(std::chrono::steady_clock::time_point deadline) {
    Impl& impl = *impl_;
    sync::Lock lock(impl.mu);
    impl.shuttingDown = true;
    impl.stopAccepting();
    for (const auto& connection : impl.connections) {
        connection->closeIfIdle();
    }
    const bool finished = impl.changed.wait_until(
        lock.native(), deadline, [&]() REQUIRES(impl.mu) { return (impl.connections.empty() && !impl.accepting) || impl.abandoned; });
    if (!finished) impl.abandon();
}

}  // namespace tarnwick::httpserve
