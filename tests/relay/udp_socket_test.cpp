#include "relay/udp_socket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/udp_client.h"

using namespace tarnwick;

namespace {

using testsupport::Bytes;
using testsupport::UdpClient;

// A datagram of `size` bytes whose contents say which one it is.
Bytes numbered(std::uint8_t n, std::size_t size) {
    Bytes d(size);
    for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(n + i * 7);
    return d;
}

// Datagrams of one size to one destination may leave the socket together;
// each must still arrive on its own, whole and in order, whatever the sizes,
// destinations and lengths of the runs around it (runs longer than a
// message can carry, by count or by bytes, a size change within a run, a
// lone datagram between runs, an empty datagram).
TEST(RelayUdpSocket, SendAllDeliversEveryDatagramWholeAndInOrderWhateverTheRuns) {
    auto made = relay::UdpSocket::open("127.0.0.1:0");
    ASSERT_TRUE(made.ok()) << made.error().message();
    relay::UdpSocket& socket = **made;
    UdpClient x, y;
    struct Planned {
        UdpClient* to;
        std::size_t size;
    };
    std::vector<Planned> plan;
    for (int i = 0; i < 20; ++i) plan.push_back({&x, 64});     // a run
    plan.push_back({&x, 1200});                                // the size changes
    for (int i = 0; i < 3; ++i) plan.push_back({&y, 1200});     // the destination changes
    plan.push_back({&x, 1200});
    for (int i = 0; i < 3; ++i) plan.push_back({&y, 30000});    // more bytes than one message takes
    plan.push_back({&x, 0});
    for (int i = 0; i < 40; ++i) plan.push_back({&x, 100});     // longer than one batch
    for (int i = 0; i < 3; ++i) plan.push_back({&y, 1200});

    std::vector<Bytes> bytes;
    for (std::size_t i = 0; i < plan.size(); ++i) bytes.push_back(numbered(static_cast<std::uint8_t>(i), plan[i].size));
    std::vector<relay::Outgoing> out;
    for (std::size_t i = 0; i < plan.size(); ++i) out.push_back({bytes[i], plan[i].to->endpoint()});
    EXPECT_EQ(socket.sendAll(out), 0u);

    for (UdpClient* client : {&x, &y}) {
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (plan[i].to != client) continue;
            auto got = client->receive();
            ASSERT_TRUE(got) << "datagram " << i << " did not arrive";
            EXPECT_EQ(*got, bytes[i]) << "datagram " << i;
        }
        EXPECT_FALSE(client->receive(std::chrono::milliseconds(50))) << "more datagrams than were sent";
    }
    EXPECT_TRUE(socket.close().ok());
}

}  // namespace
