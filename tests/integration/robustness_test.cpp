/*
 * Runs the server binary as a child process and puts it under stress over loopback: kills at
 * random moments, a state directory that cannot be written, masses of connections, malformed
 * requests and floods of datagrams. The first two tests judge the outcome from the disk as well,
 * by opening the same directory with the store in this process once the server has ended. The
 * Abuse tests share a fixture that starts one server per test and requires it to be alive and to
 * exit cleanly afterwards.
 */
#include "support/netmap_view.h"
#include "support/node_texts.h"
#include "support/server_fixture.h"
#include "codec/base64.h"
#include "support/keys.h"
#include "coord/store.h"
#include "frame/frame.h"
#include "support/http_client.h"
#include "support/udp_client.h"
#include "support/state_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <random>
#include <regex>
#include <sys/resource.h>
#include <thread>

using namespace tarnwick;

namespace {

using testsupport::publicKeyFor;

using namespace std::chrono_literals;
using testsupport::httpRequest;
using testsupport::TempDir;

// The key is spliced in without JSON escaping, so it must hold no quote or backslash. The same n
// gives the same public key, which makes a repeated registration one of the same node.
std::string registerBody(const std::string& joinKey, int n) {
    return R"({"authKey":")" + joinKey + R"(","publicKey":")" + publicKeyFor(n) + R"(","hostname":"n"})";
}

// All cycles use one directory and one list of answered registrations, so the last cycle still
// checks the nodes admitted in the first.
TEST(CrashSafety, KillsAtRandomMomentsLoseNoAnsweredRegistration) {
    TempDir dir;
    // A /16 has room for what two clients can register over twelve cycles; the 254 addresses of a
    // /24 could run out.
    testsupport::run(TARNWICK_SERVER_BIN, {"range", "set", "--data", dir.path(), "100.64.0.0/16"});
    struct Answered {
        std::string id, token, address;
    };
    std::mutex mu;
    std::vector<Answered> answered;
    // Never reset between cycles, so each request registers a fresh key, and one whose answer was
    // lost to the kill is not tried again.
    std::atomic<int> next{1};
    std::mt19937 rng(12345);

    for (int cycle = 0; cycle < 12; ++cycle) {
        servetest::RunningServer s = servetest::startServer(dir.path());
        ASSERT_FALSE(s.joinKey.empty()) << s.process->err();
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int c = 0; c < 2; ++c) {
            clients.emplace_back([&] {
                std::regex shape(R"re("nodeId":"([0-9a-f]{32})","token":"([0-9a-f]{64})","address":"([0-9.]+)")re");
                while (!stop) {
                    auto r = httpRequest(s.httpPort, "POST", "/v1/register", registerBody(s.joinKey, next++));
                    std::smatch m;
                    // An answer that is missing or cut short promises nothing: that node may or
                    // may not be on disk, so it is left out of the check.
                    if (r.status != 200 || !std::regex_search(r.body, m, shape)) continue;
                    Answered a{m[1], m[2], m[3]};
                    {
                        std::lock_guard lock(mu);
                        answered.push_back(a);
                    }
                    httpRequest(s.httpPort, "POST", "/v1/endpoints?node=" + a.id, R"({"public":"1.2.3.4:5"})",
                                "Authorization: Bearer " + a.token + "\r\n");
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 400)(rng)));
        s.process->signal(SIGKILL);
        // Until this is set the clients keep looping against the dead port. They hold references
        // to s and stop, so they must be joined before this iteration ends.
        stop = true;
        for (auto& t : clients) t.join();
        s.process->wait();

        // Opened only after the killed process has been reaped, and released at the end of the
        // iteration, before the next server needs the directory.
        auto store = coord::Store::Open(dir.path());
        ASSERT_TRUE(store.ok()) << "cycle " << cycle << ": " << store.error().message();
        std::lock_guard lock(mu);
        for (const auto& a : answered) {
            auto map = testsupport::netmapOf(**store, testsupport::authorized(**store, a.id, a.token));
            ASSERT_TRUE(map.ok()) << "cycle " << cycle << ": lost " << a.id;
            EXPECT_EQ(map->self->address.text(), a.address);
        }
    }
    // Guards against an empty pass: with hardly any answered registrations the loop above would
    // prove nothing.
    EXPECT_GT(answered.size(), 12u);
}

TEST(SaveFailure, AnswersServerErrorKeepsTheNodeAndSavesItLater) {
    TempDir dir;
    servetest::ensureRange(dir.path());
    servetest::RunningServer s = servetest::startServer(dir.path());
    ASSERT_EQ(httpRequest(s.httpPort, "POST", "/v1/register", registerBody(s.joinKey, 1)).status, 200);

    testsupport::makeSavesFail(dir.path());
    auto failed = httpRequest(s.httpPort, "POST", "/v1/register", registerBody(s.joinKey, 2));
    EXPECT_EQ(failed.status, 500);
    // The answer names no path; the server's log does (read once it has stopped).
    EXPECT_EQ(failed.body, "{\"error\":\"internal error: state not saved\"}\n");
    // The refused registration still counts: the node stays in memory although the save failed.
    EXPECT_NE(httpRequest(s.httpPort, "GET", "/v1/network").body.find("\"used\":2"), std::string::npos);

    testsupport::savesSucceedAgain(dir.path());
    auto saved = httpRequest(s.httpPort, "POST", "/v1/register", registerBody(s.joinKey, 2));
    EXPECT_EQ(saved.status, 200);
    EXPECT_NE(saved.body.find("\"address\":\"100.64.0.2\""), std::string::npos) << saved.body;
    s.process->signal(SIGINT);
    ASSERT_EQ(s.process->wait(), 0);
    EXPECT_NE(s.process->err().find("api: register: "), std::string::npos) << s.process->err();
    EXPECT_NE(s.process->err().find(dir.path() + "/state.json.tmp"), std::string::npos) << s.process->err();

    auto store = coord::Store::Open(dir.path());
    ASSERT_TRUE(store.ok());
    // Read back from disk by a fresh store, so both nodes were really saved.
    EXPECT_EQ((*store)->Range()->used, 2);
}

class Abuse : public ::testing::Test {
protected:
    void SetUp() override {
        // Raised before the server starts, since a child takes over the limits in force at that
        // moment. This process needs it too, for its own 2000 client sockets.
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = lim.rlim_max;  // the server inherits the raised limit
        ::setrlimit(RLIMIT_NOFILE, &lim);
        servetest::ensureRange(dir.path());
        // Thousands of connections come from 127.0.0.1 here, beyond the
        // default cap of connections from one address.
        s = servetest::startServer(dir.path(), {"--max-connections-per-ip", "5000"});
        ASSERT_NE(s.relayPort, 0) << s.process->err();
    }
    void TearDown() override {
        // A wait of zero only polls: it yields a status if the server has already exited and
        // nothing while it runs.
        EXPECT_FALSE(s.process->wait(0ms)) << "the server ended: " << s.process->err();
        s.process->signal(SIGINT);
        EXPECT_EQ(s.process->wait(), 0);
    }
    bool stillAnswers() { return httpRequest(s.httpPort, "GET", "/v1/network").status == 200; }

    TempDir dir;
    servetest::RunningServer s;
};

TEST_F(Abuse, TwoThousandConcurrentConnections) {
    constexpr int count = 2000;
    std::vector<std::unique_ptr<testsupport::HttpConnection>> connections;
    // Opening, sending and reading are separate passes, so all 2000 connections are open before
    // the first answer is read.
    for (int i = 0; i < count; ++i) connections.push_back(std::make_unique<testsupport::HttpConnection>(s.httpPort));
    for (auto& c : connections) c->send("GET /v1/network HTTP/1.1\r\nHost: x\r\n\r\n");
    int ok = 0;
    for (auto& c : connections) ok += c->read().status == 200;
    EXPECT_EQ(ok, count);
}

TEST_F(Abuse, BadRequestsGetAnErrorOrAClosedConnection) {
    const std::string cases[] = {
        "GET /v1/network HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200000, 'a') + "\r\n\r\n",
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n"),
        "NOT A REQUEST\r\n\r\n",
        "GET /v1/network HTTP/9.9\r\n\r\n",
        "POST /v1/register HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "POST /v1/register HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET /v1/netw",  // truncated, then closed
    };
    for (const auto& bytes : cases) {
        std::string answer = testsupport::rawExchange(s.httpPort, bytes, true);
        // Closing without a word is acceptable; anything that is sent must be an HTTP/1.1 status
        // line with an error code.
        if (!answer.empty()) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(answer, m, std::regex("^HTTP/1\\.1 ([0-9]{3})"))) << answer.substr(0, 80);
            EXPECT_GE(std::stoi(m[1]), 400) << bytes.substr(0, 60);
        }
        EXPECT_TRUE(stillAnswers()) << bytes.substr(0, 60);
    }
}

TEST_F(Abuse, TricklingHeaderIsCutOffWhileOthersAreServed) {
    testsupport::TcpClient slow(s.httpPort);
    ASSERT_TRUE(slow.connected());
    const std::string request = "GET /v1/network HTTP/1.1\r\nHost: x\r\n\r\n";
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (std::size_t i = 0; i < 60 && !closed; ++i) {  // one byte every 300 ms, 18 s at most
        // Only the first ten characters, "GET /v1/ne", are sent over and over, so the blank line
        // that would end the header never comes.
        slow.send(std::string_view(request).substr(i % 10, 1));
        EXPECT_TRUE(stillAnswers());
        closed = slow.receiveMore(300ms) == testsupport::LoopbackSocket::Received::Closed;
    }
    EXPECT_TRUE(closed);
    // Closing within the 18 s also shows that the time-out covers the whole header: a timer
    // restarted by each byte would never run out at this pace.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);  // the header time-out is 10 s
}

TEST_F(Abuse, RandomDatagramsLeaveTheRelayAnswering) {
    testsupport::UdpClient flood, asker;
    ipv4::Endpoint relay{0x7f000001u, s.relayPort};
    std::mt19937 rng(7);
    std::vector<std::uint8_t> packet;
    for (int i = 0; i < 100000; ++i) {
        // 65507 bytes is the largest UDP payload over IPv4: 65535 less 20 for the IP header and 8
        // for the UDP header.
        std::size_t size = i % 1000 == 0 ? 65507 : std::uniform_int_distribution<std::size_t>(0, 200)(rng);
        packet.resize(size);
        for (auto& b : packet) b = static_cast<std::uint8_t>(rng());
        // The header needs six bytes. Every multiple of 1000 is even, so the largest datagrams all
        // carry it; its last byte runs from 0 to 6.
        if (size >= 6 && i % 2 == 0) {  // half of them look like frames, to reach past the header checks
            const std::uint8_t head[] = {'T', 'R', 'W', 'K', 1, static_cast<std::uint8_t>(rng() % 7)};
            std::copy(std::begin(head), std::end(head), packet.begin());
        }
        flood.sendTo(relay, packet);
    }
    frame::ID id{};
    id[0] = 0x42;
    std::optional<testsupport::Bytes> answer;
    // UDP may drop the query while the flood still fills the relay's receive buffer, so it is
    // repeated up to ten times.
    for (int attempt = 0; attempt < 10 && !answer; ++attempt) {
        asker.sendTo(relay, frame::encode(frame::Frame{frame::TypeStun, id, {}, {}}));
        answer = asker.receive(1s);
    }
    ASSERT_TRUE(answer);
    auto parsed = frame::parse(*answer);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->Dst, id);
    // The payload is the sender's address as the relay saw it; a socket apart from the flooding
    // one keeps stray answers out.
    EXPECT_EQ(std::string(parsed->Payload.begin(), parsed->Payload.end()), ipv4::formatEndpoint(asker.endpoint()));
}

}  // namespace
