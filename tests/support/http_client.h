// A deliberately small HTTP/1.1 client for tests, on the TCP client: raw
// bytes out, answers parsed here, so that tests can send what no library
// would and see exactly what the server sent.
#pragma once

#include "support/tcp_client.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tarnwick::testsupport {

struct HttpReply {
    int status = 0;                              // 0 when no HTTP/1.1 answer came
    std::map<std::string, std::string> headers;  // names in lower case, the first value of each
    std::string body;
    std::string raw;  // the answer's bytes as received

    bool has(std::string_view name) const;
    std::string header(std::string_view name) const;  // any case; empty when absent
};

// Parses one answer with a Content-Length (or none, for bodiless answers).
HttpReply parseReply(const std::string& raw);

// One request on a connection of its own, with "Connection: close";
// extraHeaders are whole header lines ending in \r\n.
HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& body = "", const std::string& extraHeaders = "");

// Asks GET target of 127.0.0.1:port until an answer comes, as of a server
// that is still starting, for up to `patience`; the last reply, with status
// 0 when none came.
HttpReply waitForAnswer(std::uint16_t port, const std::string& target,
                        std::chrono::milliseconds patience = std::chrono::seconds(10));

// One connection kept for several requests and answers. Reads throw
// std::runtime_error when the server breaks the protocol or neither answers
// nor closes in time.
class HttpConnection {
public:
    explicit HttpConnection(std::uint16_t port);  // throws when it cannot connect

    // Sends the bytes as they are; throws when the connection broke.
    void send(std::string_view bytes);
    // Shuts the sending side down (a half-close); answers can still be read.
    void endSending() { tcp_.endSending(); }
    // Reads one answer; an interim answer (100 Continue) counts as one. The
    // answer to HEAD has no body whatever its Content-Length says.
    HttpReply read(bool headRequest = false);
    // Reads until the server closes the connection; gives what came before.
    std::string readUntilClosed();

private:
    void receiveMore(const char* waitingFor);

    TcpClient tcp_;
};

}  // namespace tarnwick::testsupport
