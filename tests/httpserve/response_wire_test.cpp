/*
 * Checks the bytes that httpserve::responseWire produces for a response under given framing:
 * status line, headers, length and connection handling. The function returns the head as text and
 * a flag saying whether the body follows, and the test joins the parts as a sender would before
 * comparing them.
 */
#include "httpserve/response_wire.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using httpserve::Framing;
using httpserve::Response;

Response answer(int status, std::string body, std::vector<httpserve::Header> headers = {}) {
    Response response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

// An answer whose body goes on in parts shared with other answers.
Response shared(int status, std::string body) {
    Response response = answer(status, std::move(body));
    auto text = std::make_shared<const std::string>("bcd");
    // The parts are "bc", an empty one without an owner, and "d", so with the body "a" the length
    // is 1 + 2 + 0 + 1 = 4. The first is a view into text, which the shared pointer beside it
    // keeps alive after the return.
    response.sharedBody = {{text, std::string_view(*text).substr(0, 2)}, {nullptr, ""}, {text, "d"}};
    return response;
}

TEST(HttpResponseWire, FramesBodyLengthAndConnection) {
    struct Case {
        const char* name;
        Response response;
        Framing framing;
        std::string want;
    };
    const std::string date = "Date: D\r\n";
    // A HEAD answer states the length of the body it leaves out, while 204 and 304 carry neither
    // length nor body. An unknown status keeps the space before its empty reason. Content-Length
    // and Connection from a handler are dropped because the framing decides them, and so is a name
    // with a space in it. CR and LF in a value each become a space, so the value cannot start
    // another header line. A handler's own date replaces the one passed in.
    const Case cases[] = {
        {"plain", answer(200, "hi"), {}, "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 2\r\n\r\nhi"},
        {"head", answer(200, "hi"), {.headRequest = true}, "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 2\r\n\r\n"},
        {"no content", answer(204, "dropped"), {}, "HTTP/1.1 204 No Content\r\n" + date + "\r\n"},
        {"not modified", answer(304, ""), {}, "HTTP/1.1 304 Not Modified\r\n" + date + "\r\n"},
        {"close", answer(404, "x"), {.keepAlive = false},
         "HTTP/1.1 404 Not Found\r\n" + date + "Content-Length: 1\r\nConnection: close\r\n\r\nx"},
        {"1.0 kept alive", answer(200, ""), {.http10 = true},
         "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
        {"shared parts", shared(200, "a"), {}, "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 4\r\n\r\nabcd"},
        {"shared parts, head", shared(200, "a"), {.headRequest = true},
         "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 4\r\n\r\n"},
        {"shared parts, not modified", shared(304, ""), {}, "HTTP/1.1 304 Not Modified\r\n" + date + "\r\n"},
        {"unknown status", answer(299, ""), {}, "HTTP/1.1 299 \r\n" + date + "Content-Length: 0\r\n\r\n"},
        {"handler headers", answer(200, "", {{"Content-Length", "99"}, {"Bad Name", "x"}, {"Connection", "x"},
                                             {"X-Split", "a\r\nInjected: b"}, {"date", "mine"}}),
         {}, "HTTP/1.1 200 OK\r\nX-Split: a  Injected: b\r\ndate: mine\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // A fixed "D" as the date keeps the expected text the same on every run.
        const httpserve::Wire wire = httpserve::responseWire(c.response, c.framing, "D");
        std::string sent = wire.head;
        if (wire.sendsBody) {
            sent += c.response.body;
            for (const httpserve::SharedBytes& part : c.response.sharedBody) sent += part.bytes;
        }
        EXPECT_EQ(sent, c.want) << c.name;
    }
}

}  // namespace
