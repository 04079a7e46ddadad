/*
 * Binds to loopback and starts listening in the constructor, then runs serve() on a std::async
 * thread whose result stays in serving_ until served() takes it.
 */
#include "support/test_server.h"

#include <stdexcept>

namespace tarnwick::httpservetest {

namespace {

httpserve::ServerOptions onLoopback(httpserve::ServerOptions options) {
    // Replaces whatever address the caller put in the options.
    options.address = "127.0.0.1:0";
    return options;
}

}  // namespace

TestServer::TestServer(httpserve::Router router, httpserve::ServerOptions options)
    : server_(std::move(router), onLoopback(std::move(options))) {
    // A failed listen() throws here, before the serving thread exists.
    if (errs::Error error = server_.listen(); !error.ok()) throw std::runtime_error(error.message());
    serving_ = std::async(std::launch::async, [this] { return server_.serve(); });
}

TestServer::~TestServer() {
    server_.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    // After served() has called get(), the future has no state left to wait on.
    if (serving_.valid()) serving_.wait();
}

bool TestServer::serving() const {
    return serving_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

errs::Error TestServer::served() {
    if (serving_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        throw std::runtime_error("serve() did not return");
    }
    return serving_.get();
}

}  // namespace tarnwick::httpservetest
