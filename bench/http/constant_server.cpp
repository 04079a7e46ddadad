/*
 * Answers one GET route with a fixed JSON body, which a shared pointer keeps alive for the handler
 * and the answers that send it.
 */
#include "http/constant_server.h"

#include "httpserve/server.h"

#include <cstdio>
#include <memory>

namespace tarnwick::benchhttp {

int runConstantServer(std::uint16_t port, const std::string& path, std::string body) {
    httpserve::Router router;
    // Every answer sends the one body from where it is, never a copy.
    auto shared = std::make_shared<const std::string>(std::move(body));
    router.handle("GET", path, [shared](const httpserve::Request&, httpserve::Response& w) {
        w.set("Content-Type", "application/json");
        w.sharedBody = {{shared, *shared}};
    });
    httpserve::ServerOptions options;
    options.address = "127.0.0.1:" + std::to_string(port);
    httpserve::Server server(std::move(router), options);
    // Blocks while serving, so the lines below run once serving has ended, and the result is 1
    // whatever the reason.
    errs::Error err = server.listenAndServe();
    std::fprintf(stderr, "constant server: %s\n", err.message().c_str());
    return 1;
}

}  // namespace tarnwick::benchhttp
