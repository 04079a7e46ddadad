/*
 * Writes HTTP/1.1 requests as plain text and parses the answers, by two routes. httpRequest sends
 * one request through rawExchange and gives all that came back to parseReply, while HttpConnection
 * keeps one connection and cuts answers one at a time off the front of its receive buffer. Both
 * routes share parseHead. Status 0 means no usable answer: waitForAnswer asks again on it, and
 * HttpConnection::read throws.
 */
#include "support/http_client.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

namespace tarnwick::testsupport {

namespace {

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The status and headers of an answer's head (the text before its blank
// line); status 0 when its first line is no HTTP/1.1 status line.
HttpReply parseHead(std::string_view head) {
    HttpReply reply;
    std::size_t lineEnd = head.find("\r\n");
    std::string_view statusLine = head.substr(0, lineEnd);
    // The prefix with its space is 9 characters and the code 3, so 12 is the shortest line that
    // substr(9, 3) can read in full.
    if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.1 ")) return reply;
    for (char c : statusLine.substr(9, 3)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return reply;
        reply.status = reply.status * 10 + (c - '0');
    }
    // The head comes without its blank line, so its last header has no \r\n after it: lineEnd
    // becomes npos there, substr clamps to the end of the head, and the loop stops after that
    // line.
    while (lineEnd != std::string_view::npos) {
        std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view line = head.substr(start, lineEnd - start);
        if (line.empty()) continue;
        std::size_t colon = line.find(':');
        std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
        // find_first_not_of gives npos for an empty or all-space value; min turns that into the
        // whole length, since remove_prefix must not go past the end.
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        // emplace leaves an existing entry alone, which is what keeps the first value of a
        // repeated header.
        reply.headers.emplace(lowerCase(line.substr(0, colon)), std::string(value));
    }
    return reply;
}

// Interim answers (1xx), 204, 304 and answers to HEAD end at their blank line, so a Content-Length
// in them must not make read wait for bytes that never come.
bool hasBody(const HttpReply& reply, bool headRequest) {
    return !headRequest && reply.status >= 200 && reply.status != 204 && reply.status != 304;
}

}  // namespace

bool HttpReply::has(std::string_view name) const { return headers.count(lowerCase(name)) != 0; }

std::string HttpReply::header(std::string_view name) const {
    auto found = headers.find(lowerCase(name));
    return found == headers.end() ? "" : found->second;
}

// Without a blank line the reply keeps status 0 but still carries the raw bytes. A body cut short
// is returned as far as it came, because substr clamps; a caller that cares must compare it with
// Content-Length.
HttpReply parseReply(const std::string& raw) {
    std::size_t end = raw.find("\r\n\r\n");
    HttpReply reply = end == std::string::npos ? HttpReply{} : parseHead(std::string_view(raw).substr(0, end));
    reply.raw = raw;
    if (end == std::string::npos) return reply;
    std::size_t length = reply.has("content-length") ? std::stoul(reply.header("content-length")) : 0;
    reply.body = raw.substr(end + 4, length);
    return reply;
}

HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                      const std::string& extraHeaders) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          extraHeaders;
    // A POST states its length even when the body is empty, as "Content-Length: 0"; other methods
    // do so only when they have a body.
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return parseReply(rawExchange(port, request));
}

// Asks at least once, even with no patience. The deadline is looked at only between attempts, so
// the last request can run past it.
HttpReply waitForAnswer(std::uint16_t port, const std::string& target, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    HttpReply reply = httpRequest(port, "GET", target);
    while (reply.status == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply = httpRequest(port, "GET", target);
    }
    return reply;
}

HttpConnection::HttpConnection(std::uint16_t port) : tcp_(port) {
    if (!tcp_.connected()) throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

void HttpConnection::send(std::string_view bytes) {
    if (!tcp_.send(bytes)) throw std::runtime_error("the connection broke while sending");
}

void HttpConnection::receiveMore(const char* waitingFor) {
    switch (tcp_.receiveMore()) {
        case LoopbackSocket::Received::Bytes: return;
        case LoopbackSocket::Received::Closed:
            throw std::runtime_error(std::string("connection closed before ") + waitingFor + ": " + tcp_.received());
        case LoopbackSocket::Received::TimedOut:
            throw std::runtime_error(std::string("the server neither sent ") + waitingFor + " nor closed in time");
    }
}

// Bytes beyond this answer stay in the buffer for the next call, so answers that arrive together
// are still read one by one. With headEnd 40 and Content-Length 5, the body starts at 44, end is
// 49, and exactly 49 bytes are erased.
HttpReply HttpConnection::read(bool headRequest) {
    std::string& received = tcp_.received();
    std::size_t headEnd;
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) receiveMore("an answer");
    HttpReply reply = parseHead(std::string_view(received).substr(0, headEnd));
    if (reply.status == 0) throw std::runtime_error("bad status line: " + received.substr(0, received.find("\r\n")));
    std::size_t end = headEnd + 4;
    if (hasBody(reply, headRequest)) {
        // Content-Length is the only framing understood here; a chunked answer ends in this
        // exception.
        if (!reply.has("content-length")) throw std::runtime_error("answer without Content-Length");
        end += std::stoul(reply.header("content-length"));
        while (received.size() < end) receiveMore("the whole body");
        reply.body = received.substr(headEnd + 4, end - headEnd - 4);
    }
    reply.raw = received.substr(0, end);
    received.erase(0, end);
    return reply;
}

std::string HttpConnection::readUntilClosed() {
    if (!tcp_.receiveUntilClosed()) throw std::runtime_error("the server did not close the connection in time");
    return tcp_.take();
}

}  // namespace tarnwick::testsupport
