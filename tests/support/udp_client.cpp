#include "support/udp_client.h"

namespace tarnwick::testsupport {

UdpClient::UdpClient() : socket_(LoopbackSocket::Type::Datagram) {
    socket_.bind();
    local_ = {0x7f000001u, socket_.localPort()};
}

}  // namespace tarnwick::testsupport
