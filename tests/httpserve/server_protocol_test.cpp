// One connection at a time against a live server: framing, keep-alive,
// bodies, 100-continue, pipelining and the answers to malformed requests.
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/test_server.h"

using namespace tarnwick;

namespace {

using httpserve::BodyReader;
using httpserve::Request;
using httpserve::Response;
using testsupport::HttpConnection;
using testsupport::HttpReply;
using httpservetest::TestServer;

// A short JSON-like body is complete at its first '}'.
bool closesBrace(std::string_view body) { return body.find('}') != std::string_view::npos; }

// Each route shows one behaviour of the connection. The BodyReader given with a route decides how
// much of a body is read before the handler runs; "/ignore" has none, so its handler answers
// without the body.
httpserve::Router protocolRouter() {
    httpserve::Router router;
    router.handle("GET", "/hello", [](const Request&, Response& r) { r.body = "hello\n"; });
    router.handle("GET", "/target", [](const Request& q, Response& r) { r.body = q.target; });
    router.handle("GET", "/empty", [](const Request&, Response& r) { r.status = 204; });
    router.handle("GET", "/throw", [](const Request&, Response&) { throw std::runtime_error("broken"); });
    router.handle("POST", "/echo", [](const Request& q, Response& r) {
        // The suffix lets a client see that the body broke off, along with the part that did
        // arrive.
        r.body = q.body + (q.bodyUnreadable ? " (unreadable)" : "");
    }, BodyReader{1024});
    // Reading ends at 64 bytes or as soon as closesBrace accepts what has arrived, whichever comes
    // first. Reaching the limit is no error: the handler gets the shortened body.
    router.handle("POST", "/json", [](const Request& q, Response& r) { r.body = q.body; },
                  BodyReader{64, closesBrace});
    router.handle("POST", "/ignore", [](const Request&, Response& r) { r.body = "ignored\n"; });
    // Refuses a request that carries X-Refuse before anything of its body is read.
    auto admit = [](const Request& q, Response& r) {
        // Returning true lets the body be read and the handler run. Returning false sends the
        // response filled in here instead.
        if (q.header("X-Refuse").empty()) return true;
        r.status = 403;
        r.body = "refused\n";
        return false;
    };
    router.handle("POST", "/checked", [](const Request& q, Response& r) { r.body = q.body; },
                  BodyReader{64, closesBrace, admit});
    return router;
}

// Each extra header must bring its own CR LF, because the blank line that ends the header section
// is added directly after them.
std::string get(std::string_view target, std::string_view extraHeaders = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extraHeaders) + "\r\n";
}

// Content-Length is taken from the body itself, so a test that needs a wrong or unfinished length
// writes its request by hand.
std::string post(std::string_view target, std::string_view body, std::string_view extraHeaders = "") {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: test\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + std::string(extraHeaders) + "\r\n" + std::string(body);
}

// Sends the body as a single chunk with its size in hexadecimal, so the 14 bytes of "a chunked
// body" are announced as "e". The body must not be empty: a chunk of size 0 already ends the
// message, and the bytes after it would be read as another request.
std::string chunked(std::string_view target, std::string_view body) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n" + size +
           "\r\n" + std::string(body) + "\r\n0\r\n\r\n";
}

// Sends a request on a connection of its own and reads the one answer,
// after which the server must say it closes the connection, and close it.
HttpReply lastAnswer(std::uint16_t port, std::string_view request, bool endSending = false) {
    // The final readUntilClosed expects nothing, so it fails if the server sends a second answer
    // as well as if leftover bytes follow the first. With endSending the client stops sending but
    // can still read its answer.
    HttpConnection client(port);
    client.send(request);
    if (endSending) client.endSending();
    HttpReply answer = client.read();
    EXPECT_EQ(answer.header("Connection"), "close");
    EXPECT_EQ(client.readUntilClosed(), "");
    return answer;
}

// All the requests share one connection, so an answer with wrong framing would also spoil the
// reads that come after it.
TEST(HttpConnection, KeepsAliveAcrossRequestsWithDateAndLength) {
    TestServer server(protocolRouter());
    HttpConnection client(server.port());

    client.send(get("/hello"));
    HttpReply hello = client.read();
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.body, "hello\n");
    EXPECT_EQ(hello.header("Content-Length"), "6");
    EXPECT_TRUE(hello.has("Date"));
    EXPECT_FALSE(hello.has("Connection"));

    // HEAD runs the GET route: the length of the body it would have, no body.
    // Were the body sent, it would be read as the start of the next answer.
    client.send("HEAD /hello HTTP/1.1\r\nHost: test\r\n\r\n");
    // The argument tells the client that no body follows, although Content-Length says 6.
    HttpReply head = client.read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "6");

    client.send(get("/empty"));
    HttpReply empty = client.read();
    EXPECT_EQ(empty.status, 204);
    // A 204 answer has no body by definition, so it carries no length either, and the client must
    // go on to the next answer without one.
    EXPECT_FALSE(empty.has("Content-Length"));
    EXPECT_TRUE(empty.has("Date"));

    client.send(get("/v1//x?q=1"));
    HttpReply redirect = client.read();
    EXPECT_EQ(redirect.status, 307);
    EXPECT_EQ(redirect.header("Location"), "/v1/x?q=1");

    client.send(get("/target?last"));
    EXPECT_EQ(client.read().body, "/target?last");

    // Percent-escaped paths and absolute-form targets reach the same route.
    client.send(get("/hell%6F") + get("http://test:8080/hello"));
    // Both requests went out in one send, so there are two answers to read.
    EXPECT_EQ(client.read().body, "hello\n");
    EXPECT_EQ(client.read().body, "hello\n");
}

// HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless keep-alive is asked for.
// The server names the choice only where it differs from the version's default or the client asked
// to close; an empty expected value stands for no Connection header. The 1.0 requests also show
// that Host is not required there.
TEST(HttpConnection, ClosesWhenTheClientAsksOrSpeaksHttp10) {
    struct Case {
        const char* request;
        bool staysOpen;
        const char* connection;  // the answer's Connection header
    };
    const Case cases[] = {
        {"GET /hello HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n", false, "close"},
        {"GET /hello HTTP/1.0\r\n\r\n", false, "close"},
        {"GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
        {"GET /hello HTTP/1.1\r\nHost: test\r\nConnection: keep-alive\r\n\r\n", true, ""},
    };
    TestServer server(protocolRouter());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        HttpConnection client(server.port());
        client.send(c.request);
        HttpReply answer = client.read();
        EXPECT_EQ(answer.body, "hello\n");
        EXPECT_EQ(answer.header("Connection"), c.connection);
        // Only a second request proves that the connection is still usable; the header alone would
        // not.
        if (c.staysOpen) {
            client.send(get("/target?again"));
            EXPECT_EQ(client.read().body, "/target?again");
        } else {
            EXPECT_EQ(client.readUntilClosed(), "");
        }
    }
}

TEST(HttpConnection, DeliversChunkedBodiesAndAnswersPipelinedRequestsInOrder) {
    TestServer server(protocolRouter());
    HttpConnection client(server.port());
    // Five requests arrive in one write. Each body must be consumed to its exact end, or the next
    // request would start in the wrong place.
    client.send(get("/target?1") + chunked("/echo", "a chunked body") + post("/echo", "sized body") +
                "HEAD /target?3 HTTP/1.1\r\nHost: test\r\n\r\n" + get("/target?4"));
    EXPECT_EQ(client.read().body, "/target?1");
    EXPECT_EQ(client.read().body, "a chunked body");
    EXPECT_EQ(client.read().body, "sized body");
    // "/target?3" is nine characters long, the length a GET would have sent.
    EXPECT_EQ(client.read(true).header("Content-Length"), "9");
    EXPECT_EQ(client.read().body, "/target?4");
}

TEST(HttpConnection, SendsContinueOnlyWhenTheRouteReadsTheBody) {
    TestServer server(protocolRouter());
    {
        HttpConnection client(server.port());
        client.send("POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
        // The interim 100 is read as an answer of its own. The client holds back "hello" until it
        // has come, so a server that waited for the body first would leave both sides waiting.
        EXPECT_EQ(client.read().status, 100);
        client.send("hello");
        HttpReply answer = client.read();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "hello");
        // A body that was asked for and read in full leaves the connection fit for another
        // request.
        client.send(get("/target?next"));
        EXPECT_EQ(client.read().body, "/target?next");
    }
    {
        // The client never sends the body it announced; the answer comes at
        // once, and the connection closes since the body may follow later.
        HttpReply answer = lastAnswer(
            server.port(), "POST /ignore HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "ignored\n");
    }
}

TEST(HttpConnection, BodyReaderStopsAtItsLimitOrWhenComplete) {
    TestServer server(protocolRouter());
    {
        // Complete long before its announced megabyte, most of which never
        // comes: the route is served without waiting for the rest, and the
        // connection, whose rest is too long to skip, closes.
        HttpReply answer =
            lastAnswer(server.port(), "POST /json HTTP/1.1\r\nHost: test\r\nContent-Length: 1000000\r\n\r\n{\"a\":1}");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "{\"a\":1}");
    }
    for (const std::string& request : {post("/json", std::string(1000, 'x')), chunked("/json", std::string(1000, 'x'))}) {
        // Never complete: the route gets its 64 bytes, the rest is skipped.
        HttpConnection client(server.port());
        // Of the 1000 bytes the handler takes 64 and the server discards the other 936, including
        // the chunk framing in the second case. The following request is answered only if the
        // discarding stops at the right byte.
        client.send(request + get("/target?next"));
        EXPECT_EQ(client.read().body, std::string(64, 'x'));
        EXPECT_EQ(client.read().body, "/target?next");
    }
}

TEST(HttpConnection, UnreadBodyIsNeverTakenForTheNextRequest) {
    const std::string smuggled = get("/target?smuggled");
    // Each body is itself a well-formed request, so a server that lost its place would answer
    // "/target?smuggled" instead of "/target?next". In the last case the 60 spaces and the first
    // four bytes, "GET ", fill the 64-byte limit, which leaves the rest of the request line
    // unread.
    const std::string cases[] = {
        post("/ignore", smuggled),
        chunked("/ignore", smuggled),
        post("/json", std::string(60, ' ') + smuggled),  // read in part
    };
    TestServer server(protocolRouter());
    for (const std::string& request : cases) {
        SCOPED_TRACE(request);
        HttpConnection client(server.port());
        client.send(request + get("/target?next"));
        EXPECT_EQ(client.read().status, 200);
        EXPECT_EQ(client.read().body, "/target?next");
    }
    // Too long to skip: the connection closes after the answer instead.
    HttpReply answer =
        lastAnswer(server.port(), "POST /ignore HTTP/1.1\r\nHost: test\r\nContent-Length: 400000\r\n\r\n" + smuggled);
    // lastAnswer has already checked that nothing came after this answer, so the request inside
    // the body was not served.
    EXPECT_EQ(answer.body, "ignored\n");
}

TEST(HttpConnection, RefusesMalformedRequestsAndCloses) {
    struct Case {
        std::string request;
        int status;
    };
    // After these errors the server cannot rely on where the next request begins, so it must close
    // rather than read on. The gzip row makes this visible: a valid request follows, and it must
    // get no answer. The two Content-Length headers are refused because they disagree, and the
    // 70000-byte header gets 431 instead of 400.
    const Case cases[] = {
        {"NOT A REQUEST\r\n\r\n", 400},
        {"GET /hello HTTP/1.1\r\nHost: test\r\nNo colon here\r\n\r\n", 400},
        {"GET /hello HTTP/1.1\r\n\r\n", 400},                                       // no Host
        {"GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET hello HTTP/1.1\r\nHost: test\r\n\r\n", 400},                          // not a path
        {"GET /hell%6 HTTP/1.1\r\nHost: test\r\n\r\n", 400},                        // a broken escape
        {"GET /hello HTTP/2.0\r\nHost: test\r\n\r\n", 400},
        {"POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 1x\r\n\r\n", 400},
        {"POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"POST /echo HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: gzip\r\n\r\n" + get("/target"), 400},
        {get("/hello", "X-Big: " + std::string(70000, 'a') + "\r\n"), 431},
    };
    TestServer server(protocolRouter());
    for (const Case& c : cases) {
        // Shortened because one of the requests carries a header of 70000 bytes.
        SCOPED_TRACE(c.request.substr(0, 80));
        EXPECT_EQ(lastAnswer(server.port(), c.request).status, c.status);
    }
}

TEST(HttpConnection, ARouteMayRefuseARequestBeforeItsBodyIsRead) {
    const std::string head = "POST /checked HTTP/1.1\r\nHost: test\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;  // of the first answer
    };
    // The refusal comes before anything about the body is acted on. With Expect the first answer
    // is 403 and not 100, a body that never arrives is not waited for, and the broken chunk size
    // "zz" is not noticed.
    const Case cases[] = {
        {"no 100 Continue", head + "X-Refuse: 1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", 403},
        {"body never comes", head + "X-Refuse: 1\r\nContent-Length: 5\r\n\r\n", 403},
        {"malformed chunks", head + "X-Refuse: 1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 403},
        {"admitted", head + "Content-Length: 7\r\nExpect: 100-continue\r\n\r\n", 100},
    };
    TestServer server(protocolRouter());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection client(server.port());
        client.send(c.request);
        HttpReply answer = client.read();
        EXPECT_EQ(answer.status, c.status);
        // Once admitted, the request runs in the usual order: 100 first, then the seven announced
        // bytes, then the handler's answer.
        if (c.status == 100) {
            client.send("{\"a\":1}");
            EXPECT_EQ(client.read().body, "{\"a\":1}");
            continue;
        }
        EXPECT_EQ(answer.body, "refused\n");
        EXPECT_EQ(client.readUntilClosed(), "");  // the body was never read, so the connection ends
    }
}

TEST(HttpConnection, ABodyThatCannotBeReadReachesTheHandlerThenTheConnectionCloses) {
    const std::string head = "POST /echo HTTP/1.1\r\nHost: test\r\n";
    struct Case {
        const char* name;
        std::string request;
        bool endSending;
    };
    // In each case exactly "abc" arrives before the body fails. The two cut-off cases must end the
    // sending side, or the server would keep waiting for more; the malformed one fails on "zz" by
    // itself.
    const Case cases[] = {
        {"malformed chunks", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n", false},
        {"cut off", head + "Content-Length: 10\r\n\r\nabc", true},
        {"chunks cut off", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", true},
    };
    TestServer server(protocolRouter());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply answer = lastAnswer(server.port(), c.request, c.endSending);
        // The status is 200 because the handler still runs and decides the answer; the failure
        // reaches it only through bodyUnreadable.
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "abc (unreadable)");
    }
}

TEST(HttpConnection, AnswersAFailingHandlerWith500AndGoesOn) {
    TestServer server(protocolRouter());
    HttpConnection client(server.port());
    // Sending both requests together shows that the exception ends just its own request: the
    // connection stays open and the one already queued behind it is served.
    client.send(get("/throw") + get("/hello"));
    EXPECT_EQ(client.read().status, 500);
    EXPECT_EQ(client.read().body, "hello\n");
}

}  // namespace
