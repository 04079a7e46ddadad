// A server on 127.0.0.1 and a port the system picks, serving on a thread of
// its own from construction until shutdown (at the latest on destruction).
#pragma once

#include <chrono>
#include <cstdint>
#include <future>

#include "httpserve/server.h"

namespace tarnwick::httpservetest {

class TestServer {
public:
    explicit TestServer(httpserve::Router router, httpserve::ServerOptions options = {});
    ~TestServer();

    std::uint16_t port() const { return server_.port(); }
    httpserve::Server& server() { return server_; }
    // The result of serve(); throws when it has not returned within a guard time.
    errs::Error served();
    // True while serve() has not returned.
    bool serving() const;

private:
    httpserve::Server server_;
    std::future<errs::Error> serving_;
};

}  // namespace tarnwick::httpservetest
