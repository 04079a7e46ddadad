// One accepted TCP connection, serving its requests one after another.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "httpserve/client_address.h"
#include "httpserve/observer.h"
#include "httpserve/response_wire.h"
#include "httpserve/router.h"
#include "sync/mutex.h"

namespace tarnwick::httpserve {

class PendingReply;

// What a connection reads from the server it belongs to.
struct ConnectionContext {
    const Router& router;
    std::chrono::milliseconds headerTimeout;
    std::chrono::milliseconds idleTimeout;  // waiting for the next request on a kept-alive connection
    std::chrono::milliseconds bodyTimeout;  // reading the whole body a route takes
    std::chrono::milliseconds writeTimeout; // writing one answer
    const std::vector<AddressRange>& trustedProxies;
    const std::atomic<bool>& shuttingDown;  // answer the request in progress, then close
    ServerObserver* observer;               // may be null
};

// All work of a connection, the close requests of the server included, runs on
// the one-thread event loop that runs its socket, so its members need no lock;
// closeIfIdle() alone is called from other threads and takes one.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // peer: the socket's remote address, IPv4 mapped into IPv6 made plain.
    Connection(boost::asio::ip::tcp::socket socket, boost::asio::ip::address peer, const ConnectionContext& context);

    boost::asio::any_io_executor executor();
    const boost::asio::ip::address& peer() const { return peer_; }
    // Serves requests until the connection closes.
    boost::asio::awaitable<void> run();
    // Closes the connection when it waits for a request of which nothing has
    // arrived, not even in the system's buffers. Any thread may call it: a
    // handler that holds the connection's loop does not keep the idle
    // connections of that loop open.
    void closeIfIdle() EXCLUDES(closeMu_);
    void close() EXCLUDES(closeMu_);
    // Gives up the answer of a handler the connection still waits for; the
    // coroutine is then destroyed with the io_context. Only once no thread
    // runs the io_context.
    void dropPendingReply();

private:
    struct Parser;  // the request parser, kept out of this header
    // What became of a request's body while its route was served.
    struct BodyProgress {
        bool expectsContinue = false;  // the client waits for "100 Continue" before it sends the body
        bool continued = false;        // "100 Continue" was sent
        bool broken = false;           // the body broke off: the connection cannot go on
    };

    boost::asio::awaitable<bool> serveRequest();
    boost::system::error_code parseBuffered(Parser& parser);
    boost::asio::awaitable<bool> awaitFirstBytes(std::chrono::steady_clock::time_point deadline);
    // Marks the connection idle, unless the server is shutting down; false then.
    bool becomeIdle() EXCLUDES(closeMu_);
    void stopIdling() EXCLUDES(closeMu_);
    // The watchdog: what the connection waits for, and until when.
    std::chrono::milliseconds shortestWait() const;
    void startWaiting(std::chrono::milliseconds timeout);
    void startWaiting(std::chrono::steady_clock::time_point deadline) { waitDeadline_ = deadline; }
    void stopWaiting() { waitDeadline_.reset(); }
    void armWatchdog(std::chrono::steady_clock::time_point at);
    void watchdogFired();
    boost::asio::awaitable<std::optional<Response>> serveRoute(const Route& route, Parser& parser, Request& request,
                                                               BodyProgress& body);
    boost::asio::awaitable<Response> respond(const Route& route, const Request& request);
    boost::asio::awaitable<boost::system::error_code> readBody(Parser& parser, const BodyReader& reader,
                                                               std::string& body);
    boost::asio::awaitable<bool> skipBody(Parser& parser);
    boost::asio::awaitable<bool> write(std::string bytes);
    boost::asio::awaitable<bool> write(const Response& response, const Framing& framing);
    std::string_view dateNow();
    boost::asio::awaitable<void> answerLast(Response answer);
    // Tells the observer, if any, of an answered request.
    void answered(std::string_view route, int status, std::chrono::steady_clock::time_point started);
    boost::asio::awaitable<void> closeGracefully();

    boost::beast::tcp_stream stream_;  // its own timer bounds each request header
    // Closes the connection when a wait for the client (an idle connection's
    // next request, a body, an answer's write) outlasts its time. It fires
    // at least once in the shortest of those times, so that starting a wait
    // never needs to move it: a request costs no timer operation.
    boost::asio::steady_timer watchdog_;
    std::optional<std::chrono::steady_clock::time_point> waitDeadline_;
    const boost::asio::ip::address peer_;
    const std::string peerText_;  // every request's client address, unless the peer is a trusted proxy
    const bool peerIsProxy_;
    boost::beast::flat_buffer buffer_;  // received bytes not yet parsed
    const ConnectionContext& context_;
    // The last answer's Date and the second it names.
    std::string date_;
    std::chrono::sys_seconds dateSecond_{};
    std::shared_ptr<PendingReply> pendingReply_;  // while a handler's answer is awaited
    // When the header of the request being read must be complete; none while
    // a kept-alive connection waits (for up to the idle time) for its next request.
    std::optional<std::chrono::steady_clock::time_point> headerDeadline_;
    // The socket is closed only with this held, so that closeIfIdle() on
    // another thread never acts on a descriptor closed (and maybe reused)
    // meanwhile.
    sync::Mutex closeMu_;
    // Waits for the first bytes of a request with none received: the
    // descriptor is open and only the pending read uses it.
    bool idle_ GUARDED_BY(closeMu_) = false;
};

}  // namespace tarnwick::httpserve
