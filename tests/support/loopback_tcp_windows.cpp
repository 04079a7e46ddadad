/*
 * Makes one connection to the loopback port, sends the bytes and gathers the answer until recv
 * reports a close, an error or the receive time-out. A failed socket or connect gives an empty
 * string, and an answer cut short gives the part that came.
 */
#include "support/http_client.h"
#include "support/sockaddr.h"
#include "support/winsock.h"

#include <winsock2.h>

namespace tarnwick::testsupport {

std::string rawExchange(std::uint16_t port, const std::string& bytes, bool endSending) {
    startWinsock();
    std::string reply;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return reply;
    DWORD timeoutMs = 15000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
    sockaddr_in addr = loopbackAddr(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::size_t sent = 0;
        // send may take only some of the bytes, so each turn resumes at the first unsent one. A
        // failure ends the sending but not the exchange: the reply is still read.
        while (sent < bytes.size()) {
            int n = ::send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (endSending) ::shutdown(s, SD_SEND);
        char buf[65536];
        while (true) {
            int n = ::recv(s, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::closesocket(s);
    return reply;
}

}  // namespace tarnwick::testsupport
