// A deliberately small HTTP/1.1 client for tests: one request per connection,
// raw bytes out, the whole answer in.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace tarnwick::testsupport {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;
};

#ifndef _WIN32
// A TCP connection to 127.0.0.1:port whose receives give up after
// `patience`, as a descriptor; -1 when it cannot be made.
int connectLoopback(std::uint16_t port, std::chrono::milliseconds patience = std::chrono::seconds(15));

// A TCP port on 127.0.0.1 that was free a moment ago, for a program that must
// be told its port.
std::uint16_t freeTcpPort();
#endif

// Sends bytes to 127.0.0.1:port and reads until the server closes the
// connection (or 15 seconds pass). With endSending, the sending side is shut
// down after the bytes (a half-close), as a client that has nothing more to send.
std::string rawExchange(std::uint16_t port, const std::string& bytes, bool endSending = false);

// Parses one answer with a Content-Length (or none, for bodiless answers).
HttpReply parseReply(const std::string& raw);

// One request with "Connection: close"; extraHeaders are whole header lines
// ending in \r\n.
HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& body = "", const std::string& extraHeaders = "");

}  // namespace tarnwick::testsupport
