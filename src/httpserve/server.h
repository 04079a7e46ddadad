// The HTTP/1.1 server: accepts connections and serves their requests through
// a Router on a small pool of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errs/error.h"
#include "httpserve/client_address.h"
#include "httpserve/observer.h"
#include "httpserve/router.h"

namespace tarnwick::httpserve {

inline constexpr errs::Kind ErrServerClosed{"http: server closed"};

struct ServerOptions {
    std::string address{};                           // listen address "host:port"
    std::chrono::milliseconds headerTimeout{10000};  // for each request header, from the connection's start or the previous answer
    unsigned threads = 0;                            // 0: one per core the process may run on
    ServerObserver* observer = nullptr;              // told of connections and answers; outlives the server
    std::chrono::milliseconds idleTimeout{120000};   // a kept-alive connection waiting for its next request
    std::chrono::milliseconds bodyTimeout{30000};    // for the whole body a route reads
    std::chrono::milliseconds writeTimeout{30000};   // for each answer's write
    std::size_t maxConnections = 10000;              // open at once; at the cap the server accepts no more until one closes
    std::size_t maxConnectionsPerAddress = 256;      // open at once from one peer address (a trusted proxy has no cap)
    std::vector<AddressRange> trustedProxies{};      // peers whose X-Forwarded-For names the client
};

// listen() and serve() are called once each, in that order (or listenAndServe()
// once); shutdown() may be called from any thread at any time. Destroy the
// server only after serve() has returned, or when it was never called.
class Server {
public:
    Server(Router router, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; a failure is returned with the system's message.
    errs::Error listen();
    // The bound port after listen().
    std::uint16_t port() const;
    // Accepts and serves until shutdown; returns ErrServerClosed after a
    // shutdown, or the error that stopped the accept loop.
    errs::Error serve();
    // listen(), then serve(); a listen failure is its result.
    errs::Error listenAndServe();
    // Closes the listener and the idle connections, lets requests in progress
    // finish (their connections then close), and returns when no connection is
    // left or at the deadline. Connections still open at the deadline are
    // closed: at once when they wait (for the network or for a Reply), else
    // as soon as their handler returns. serve() then stops the pool and
    // returns once every thread is joined, so no handler outlives it.
    void shutdown(std::chrono::steady_clock::time_point deadline);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the pool threads
};

}  // namespace tarnwick::httpserve
