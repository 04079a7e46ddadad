/*
 * Gathers what a loopback connection delivers in received_ until take hands it over and leaves the
 * buffer empty. rawExchange runs a whole exchange on one client: connect, send, optionally
 * half-close, receive to the end, take.
 */
#include "support/tcp_client.h"

#include <utility>

namespace tarnwick::testsupport {

// Members are initialised in the order of their declaration, so socket_ exists before connected_
// stores the outcome of connecting it.
TcpClient::TcpClient(std::uint16_t port, std::chrono::milliseconds patience)
    : socket_(LoopbackSocket::Type::Stream), patience_(patience), connected_(socket_.connect(port)) {}

LoopbackSocket::Received TcpClient::receiveMore() { return receiveMore(patience_); }

LoopbackSocket::Received TcpClient::receiveMore(std::chrono::milliseconds patience) {
    return socket_.receive(received_, patience);
}

// Every receive is given the full patience again, so it limits the silence between bytes and not
// the length of the whole answer.
bool TcpClient::receiveUntilClosed() {
    while (true) {
        switch (receiveMore()) {
            case LoopbackSocket::Received::Bytes: break;
            case LoopbackSocket::Received::Closed: return true;
            case LoopbackSocket::Received::TimedOut: return false;
        }
    }
}

std::string TcpClient::take() { return std::exchange(received_, {}); }

std::string rawExchange(std::uint16_t port, std::string_view bytes, bool endSending,
                        std::chrono::milliseconds patience) {
    TcpClient client(port, patience);
    if (!client.connected()) return {};
    client.send(bytes);  // a server may close before taking everything; what it answered still counts
    if (endSending) client.endSending();
    client.receiveUntilClosed();  // on running out of patience, what came so far is the answer
    return client.take();
}

std::uint16_t freeTcpPort() {
    LoopbackSocket socket(LoopbackSocket::Type::Stream);
    socket.bind();
    return socket.localPort();
}

}  // namespace tarnwick::testsupport
