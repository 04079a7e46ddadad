// The metrics listener: an HTTP server of its own, on one thread, apart from
// the API's, so that scrapes and health checks never queue behind API work.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "errs/error.h"
#include "httpserve/server.h"

namespace tarnwick::monitor {

class MetricsServer {
public:
    // Binds address and serves router on a thread of its own. A listen
    // failure is given as "metrics: " and the listener's message.
    static errs::Result<std::unique_ptr<MetricsServer>> open(const std::string& address, httpserve::Router router);
    // Stops serving, letting an answer in progress finish for up to a second.
    ~MetricsServer();

    std::uint16_t port() const { return server_.port(); }

private:
    MetricsServer(const std::string& address, httpserve::Router router);

    httpserve::Server server_;
    std::thread worker_;
};

}  // namespace tarnwick::monitor
