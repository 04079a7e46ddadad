/*
 * Drives one connection whose incoming bytes gather in received_. receiveMore adds to that buffer,
 * and read cuts one answer off its front, leaving any bytes beyond it for the next call, so
 * several answers arriving together can be read in turn. readUntilClosed hands over whatever has
 * not been parsed.
 */
#include "support/raw_client.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include <boost/asio/write.hpp>

#include "httpserve/ascii.h"

namespace tarnwick::httpservetest {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto Guard = std::chrono::seconds(10);

}  // namespace

bool RawResponse::has(std::string_view name) const {
    for (const auto& h : headers) {
        if (httpserve::equalFold(h.name, name)) return true;
    }
    return false;
}

std::string RawResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (httpserve::equalFold(h.name, name)) return h.value;
    }
    return {};
}

RawClient::RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

void RawClient::send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

void RawClient::endSending() { socket_.shutdown(tcp::socket::shutdown_send); }

bool RawClient::receiveMore() {
    char chunk[4096];
    // would_block marks a read whose handler has not run yet; the handler overwrites it with the
    // real outcome.
    error_code result = asio::error::would_block;
    std::size_t got = 0;
    socket_.async_read_some(asio::buffer(chunk), [&](error_code error, std::size_t bytes) {
        result = error;
        got = bytes;
    });
    // An io_context that has run out of work stays stopped, and without a restart run_for would
    // return at once.
    io_.restart();
    io_.run_for(Guard);
    if (result == asio::error::would_block) {
        // The handler and the read refer to locals of this call, so the cancelled read must finish
        // before the throw destroys them.
        socket_.cancel();
        io_.restart();
        io_.run();
        throw std::runtime_error("the server neither answered nor closed the connection in time");
    }
    received_.append(chunk, got);
    // Any error counts as the end of the connection, a reset as much as an orderly close.
    return !result;
}

RawResponse RawClient::read(bool headRequest) {
    std::size_t headEnd;
    while ((headEnd = received_.find("\r\n\r\n")) == std::string::npos) {
        if (!receiveMore()) throw std::runtime_error("connection closed before an answer: " + received_);
    }
    // The head keeps the line break of its last header, so the loop below finds one at the end of
    // every line; the erase also drops the blank line.
    std::string head = received_.substr(0, headEnd + 2);
    received_.erase(0, headEnd + 4);

    RawResponse response;
    std::size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    if (!statusLine.starts_with("HTTP/1.1 ")) throw std::runtime_error("bad status line: " + statusLine);
    // The code starts after the nine characters of the prefix: "HTTP/1.1 204 No Content" gives
    // 204.
    response.status = std::stoi(statusLine.substr(9, 3));
    for (std::size_t start = lineEnd + 2; start < head.size(); start = lineEnd + 2) {
        lineEnd = head.find("\r\n", start);
        std::string line = head.substr(start, lineEnd - start);
        std::size_t colon = line.find(':');
        std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
        response.headers.push_back(
            {line.substr(0, colon), valueStart == std::string::npos ? "" : line.substr(valueStart)});
    }

    // These answers end with their head. Waiting for a body announced by Content-Length, as an
    // answer to HEAD may do, would run into the guard time.
    const bool bodyless = headRequest || response.status < 200 || response.status == 204 || response.status == 304;
    if (!bodyless) {
        if (!response.has("Content-Length")) throw std::runtime_error("answer without Content-Length");
        std::size_t length = std::stoul(response.header("Content-Length"));
        while (received_.size() < length) {
            if (!receiveMore()) throw std::runtime_error("connection closed inside a body");
        }
        response.body = received_.substr(0, length);
        received_.erase(0, length);
    }
    return response;
}

std::string RawClient::readUntilClosed() {
    while (receiveMore()) {
    }
    return std::exchange(received_, {});
}

}  // namespace tarnwick::httpservetest
