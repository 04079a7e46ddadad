/*
 * Runs an HTTP server on a thread of its own for as long as the object lives: open listens and
 * starts the thread, and the destructor shuts the server down and joins it.
 */
#include "monitor/metrics_server.h"

namespace tarnwick::monitor {

namespace {

using namespace std::chrono_literals;

constexpr auto HeaderReadTimeout = 10s;
constexpr auto StopLimit = 1s;

}  // namespace

MetricsServer::MetricsServer(const std::string& address, httpserve::Router router)
    : server_(std::move(router), httpserve::ServerOptions{address, HeaderReadTimeout, 1}) {}

errs::Result<std::unique_ptr<MetricsServer>> MetricsServer::open(const std::string& address,
                                                                   httpserve::Router router) {
    std::unique_ptr<MetricsServer> metrics(new MetricsServer(address, std::move(router)));
    // Listening happens before the thread starts, so a failure reaches the caller; the destructor
    // then finds no thread to join.
    if (errs::Error err = metrics->server_.listen(); !err.ok()) return err.wrap("metrics: %w");
    metrics->worker_ = std::thread([server = &metrics->server_] {
        server->serve().ignore();  // it ends with the shutdown that stop() starts
    });
    return metrics;
}

MetricsServer::~MetricsServer() {
    server_.shutdown(std::chrono::steady_clock::now() + StopLimit);
    // The thread uses server_ through a pointer, so it must end before the members are destroyed.
    if (worker_.joinable()) worker_.join();
}

}  // namespace tarnwick::monitor
