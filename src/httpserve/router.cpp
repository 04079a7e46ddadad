/*
 * Finds the route for a request in two nested maps, keyed by path and then by method. Plain
 * handlers are wrapped on registration, so every route holds an asynchronous one. A lookup tests
 * the path's form, then the path, then the method, and the first test that fails decides the
 * answer. The maps have no lock, so registration must not overlap with lookups.
 */
#include "httpserve/router.h"

#include <set>

#include "httpserve/clean_path.h"
#include "httpserve/percent.h"

namespace tarnwick::httpserve {

void Router::handle(std::string method, std::string path, Handler handler, BodyReader body) {
    auto answerAtOnce = [handler = std::move(handler)](const Request& request, Reply reply) {
        Response response;
        handler(request, response);
        reply(std::move(response));
    };
    handleAsync(std::move(method), std::move(path), std::move(answerAtOnce), std::move(body));
}

void Router::handleAsync(std::string method, std::string path, AsyncHandler handler, BodyReader body) {
    paths_[std::move(path)].insert_or_assign(std::move(method), Route{std::move(handler), std::move(body)});
}

Router::Match Router::match(const Request& request) const {
    std::string clean = cleanPath(request.path);
    if (clean != request.path) {
        // 307 makes the client repeat the same method and body at the new path, where a 301 or 302
        // may turn a POST into a GET.
        Response redirect = plainText(307, "307 temporary redirect\n");
        const std::string location = escapePath(clean);
        redirect.set("Location", request.query.empty() ? location : location + "?" + request.query);
        return {nullptr, std::move(redirect)};
    }
    auto path = paths_.find(request.path);
    if (path == paths_.end()) return {nullptr, plainText(404, "404 page not found\n")};
    const MethodRoutes& routes = path->second;
    auto route = routes.find(request.method);
    // A HEAD route registered for the path goes first; GET is the fallback.
    if (route == routes.end() && request.method == "HEAD") route = routes.find("GET");
    if (route == routes.end()) {
        Response refusal = plainText(405, "405 method not allowed\n");
        refusal.set("Allow", allowedMethods(routes));
        return {nullptr, std::move(refusal)};
    }
    // The pointer leads into the map itself. Adding other routes does not move it, but registering
    // the same method and path again overwrites the route it points to.
    return {&route->second, {}};
}

std::vector<std::string> Router::paths() const {
    std::vector<std::string> all;
    for (const auto& [path, routes] : paths_) all.push_back(path);
    return all;
}

// The methods a path accepts, sorted and joined by ", "; GET brings HEAD along.
std::string Router::allowedMethods(const MethodRoutes& routes) {
    // The set sorts the names and drops a double HEAD: routes for POST and GET give "GET, HEAD,
    // POST". Its views point at the keys of routes or at a literal.
    std::set<std::string_view> methods;
    for (const auto& [method, route] : routes) {
        methods.insert(method);
        if (method == "GET") methods.insert("HEAD");
    }
    std::string allow;
    for (std::string_view method : methods) {
        if (!allow.empty()) allow += ", ";
        allow += method;
    }
    return allow;
}

}  // namespace tarnwick::httpserve
