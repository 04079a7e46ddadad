// Routes by exact method and exact (percent-decoded) path. A GET route also
// answers HEAD; the router answers unclean paths (307 to the clean path,
// escaped again), unknown paths (404) and known paths asked with another
// method (405) on its own.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "httpserve/message.h"

namespace tarnwick::httpserve {

struct Route {
    AsyncHandler handler;  // a Handler is held as one that answers at once
    BodyReader body;
};

class Router {
public:
    // Registers a route; a later registration of the same method and path replaces it.
    void handle(std::string method, std::string path, Handler handler, BodyReader body = {});
    // Registers a route whose handler may answer later (see Reply).
    void handleAsync(std::string method, std::string path, AsyncHandler handler, BodyReader body = {});

    // What a request leads to: the route that serves it, or, when route is
    // null, the router's own answer.
    struct Match {
        const Route* route = nullptr;
        Response answer;
    };
    Match match(const Request& request) const;

    // The paths that have routes, in byte order.
    std::vector<std::string> paths() const;

private:
    using MethodRoutes = std::map<std::string, Route, std::less<>>;
    static std::string allowedMethods(const MethodRoutes& routes);

    std::map<std::string, MethodRoutes, std::less<>> paths_;
};

}  // namespace tarnwick::httpserve
