/*
 * Tests path cleaning and route matching without opening a connection. One table goes straight to
 * cleanPath; the other puts each target through Request::setTarget, which has to succeed first,
 * and then Router::match. A match either names a route, whose handler is then run to show which
 * one it is, or has no route and carries a finished answer whose status, header and body are
 * checked.
 */
#include "httpserve/router.h"

#include <gtest/gtest.h>

#include "httpserve/clean_path.h"

using namespace tarnwick;

namespace {

using httpserve::Request;
using httpserve::Response;
using httpserve::Router;

// The cleaned path starts with a slash even for empty input, and ".." at the root stays there. A
// trailing slash survives, so "/a/./" gives "/a/" while "/a/." gives "/a". Only whole "." and ".."
// segments count: "..b" is an ordinary name.
TEST(HttpCleanPath, ResolvesDotsAndRepeatedSlashes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},           {"", "/"},           {"//", "/"},         {"/a//b", "/a/b"},
        {"/a/./b", "/a/b"},   {"/a/b/..", "/a"},   {"/a/../b/", "/b/"}, {"/../a", "/a"},
        {"/..", "/"},         {"/a/.", "/a"},      {"/a/./", "/a/"},    {"/a/b/", "/a/b/"},
        {"/a/..b/.c", "/a/..b/.c"},
    };
    for (const auto& [path, clean] : cases) EXPECT_EQ(httpserve::cleanPath(path), clean) << path;
}

// Each handler writes its name, so a match shows which route it found.
Router testRouter() {
    Router router;
    auto named = [](std::string name) { return [name](const Request&, Response& r) { r.body = name; }; };
    router.handle("GET", "/v1/network", named("network"));
    router.handle("POST", "/v1/register", named("register"));
    // PUT is registered before GET on purpose of the Allow check: the expected "GET, HEAD, PUT" is
    // not the order of registration.
    router.handle("PUT", "/mixed", named("mixed put"));
    router.handle("GET", "/mixed", named("mixed get"));
    return router;
}

TEST(HttpRouter, MatchesOrAnswersOnItsOwn) {
    struct Case {
        const char* method;
        const char* target;
        const char* route;  // the route's name, or empty when the router answers
        int status;
        const char* header;  // Allow for 405, Location for 307
    };
    // A path that cleaning changes is redirected even if no route has it, as "/a%20b//c%3F" shows.
    // The query is carried over unchanged, but a bare "?" is dropped. An escaped CR LF goes back
    // out as %0D%0A, so it cannot end the Location line.
    const Case cases[] = {
        {"GET", "/v1/network", "network", 200, ""},
        {"HEAD", "/v1/network", "network", 200, ""},
        {"POST", "/v1/register?x=1", "register", 200, ""},
        {"GET", "/v1/register", "", 405, "POST"},
        {"HEAD", "/v1/register", "", 405, "POST"},
        {"POST", "/v1/network", "", 405, "GET, HEAD"},
        {"get", "/v1/network", "", 405, "GET, HEAD"},  // methods are case-sensitive
        {"DELETE", "/mixed", "", 405, "GET, HEAD, PUT"},
        {"GET", "/v1/network/", "", 404, ""},
        {"GET", "/v1", "", 404, ""},
        {"GET", "/V1/network", "", 404, ""},
        {"GET", "/v1//network", "", 307, "/v1/network"},
        {"GET", "/v1//network?node=1&a=%20", "", 307, "/v1/network?node=1&a=%20"},
        {"GET", "/./v1/network?", "", 307, "/v1/network"},
        {"GET", "/v1/../v1/network", "", 307, "/v1/network"},
        {"POST", "/v1/x/../network/", "", 307, "/v1/network/"},  // cleaned before the path and method are looked at
        // Routes match the decoded path; a redirect's Location is escaped again.
        {"GET", "/v1/netw%6Frk", "network", 200, ""},
        {"GET", "/v1%2Fnetwork", "network", 200, ""},
        {"GET", "/v1/%2e%2e/v1/network", "", 307, "/v1/network"},
        {"GET", "/a%20b//c%3F?q=%3F", "", 307, "/a%20b/c%3F?q=%3F"},
        {"GET", "/x%0D%0ASet-Cookie:%20a//y", "", 307, "/x%0D%0ASet-Cookie:%20a/y"},
        {"GET", "/%C3%A9//~a-b_c.d!$&'()*+,;=:@", "", 307, "/%C3%A9/~a-b_c.d!$&'()*+,;=:@"},
        {"GET", "/%25//%23", "", 307, "/%25/%23"},
    };
    const Router router = testRouter();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        Request request;
        request.method = c.method;
        ASSERT_TRUE(request.setTarget(c.target));
        Router::Match match = router.match(request);
        if (*c.route != '\0') {
            ASSERT_NE(match.route, nullptr);
            Response response;
            // The callback has to run before the handler returns, since response is compared right
            // after. A failed ASSERT leaves only the lambda; response.body then stays empty and
            // the comparison below fails too.
            match.route->handler(request, httpserve::Reply([&](std::optional<Response> r) {
                ASSERT_TRUE(r.has_value());
                response = std::move(*r);
            }));
            EXPECT_EQ(response.body, c.route);
            continue;
        }
        ASSERT_EQ(match.route, nullptr);
        const Response& answer = match.answer;
        EXPECT_EQ(answer.status, c.status);
        // A 404 row looks for Location and expects an empty value, so it checks that no redirect
        // target is given.
        std::string_view headerName = c.status == 405 ? "Allow" : "Location";
        std::string headerValue;
        for (const auto& h : answer.headers) {
            if (h.name == headerName) headerValue = h.value;
            if (h.name == "Content-Type") {
                EXPECT_EQ(h.value, "text/plain; charset=utf-8");
            }
        }
        EXPECT_EQ(headerValue, c.header);
        EXPECT_TRUE(answer.body.starts_with(std::to_string(c.status) + " ") && answer.body.ends_with("\n"))
            << answer.body;
    }
}

}  // namespace
