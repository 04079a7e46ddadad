// The built server under clients that try to take more than their share:
// stalled bodies by the thousand, a low descriptor limit, wrong join keys,
// endpoint changes in a loop.
#include "support/http_client.h"
#include "support/keys.h"
#include "support/server_fixture.h"
#include "support/tcp_client.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::httpRequest;
using testsupport::HttpReply;
using testsupport::LoopbackSocket;
using testsupport::TcpClient;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

std::string registerBody(const std::string& joinKey, int n) {
    return R"({"authKey":")" + joinKey + R"(","publicKey":")" + testsupport::publicKeyFor(n) + R"(","hostname":"n"})";
}

// The line end is part of the text, because join passes its headers on as finished header lines.
std::string forwardedFor(const std::string& address) { return "X-Forwarded-For: " + address + "\r\n"; }

// The resident memory of a process, in bytes.
std::size_t residentBytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The line reads like "VmRSS:  1234 kB". Six characters of label are cut off, stoull skips
        // the spaces and stops at the unit, and 1234 becomes 1263616 bytes.
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    // Reached when the process is gone or has no such line.
    return 0;
}

// The processor time a process has used, in seconds.
double cpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses, which may itself hold spaces or
    // parentheses. Splitting starts after the last closing one, where the fields can be counted
    // reliably.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    // Both values are in clock ticks: with 100 ticks a second, 150 user and 50 system ticks give
    // 2.0 seconds.
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Raises this process's own descriptor limit (it opens thousands of
// connections), and lowers it for the servers it starts when asked.
class Limits : public ::testing::Test {
protected:
    void SetUp() override {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit raised = saved_;
        // Only the soft limit moves, up to the hard one. That needs no privilege, and the saved
        // value can be set again afterwards.
        raised.rlim_cur = raised.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
        servetest::ensureRange(dir.path());
    }
    void TearDown() override {
        if (s.process) {
            // A wait of zero only asks whether the process has ended. A server that died during
            // the test is reported here, before the signal is sent.
            EXPECT_FALSE(s.process->wait(0ms)) << "the server ended: " << s.process->err();
            s.process->signal(SIGINT);
            EXPECT_EQ(s.process->wait(), 0);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // A descriptor limit of 0 leaves the limit as it is. Otherwise it is lowered just around the
    // launch and put back at once, since the test itself still needs many descriptors for its
    // clients.
    void start(std::vector<std::string> args, rlim_t descriptorLimit = 0) {
        rlimit own{};
        ::getrlimit(RLIMIT_NOFILE, &own);
        if (descriptorLimit != 0) {
            rlimit low = own;
            low.rlim_cur = descriptorLimit;
            ::setrlimit(RLIMIT_NOFILE, &low);  // the server inherits it
        }
        s = servetest::startServer(dir.path(), std::move(args));
        ::setrlimit(RLIMIT_NOFILE, &own);
        ASSERT_NE(s.httpPort, 0) << s.process->err();
    }
    HttpReply join(int n, const std::string& key, const std::string& headers = "") {
        return httpRequest(s.httpPort, "POST", "/v1/register", registerBody(key, n), headers);
    }

    TempDir dir;
    servetest::RunningServer s;
    rlimit saved_{};
};

// Each client announces a long body, sends the beginning and goes quiet. The test then checks
// memory per connection, the answer time for others, and that the deadline closes them all.
TEST_F(Limits, ThousandsOfStalledBodiesStayBoundedInMemoryAndAreClosedAtTheirDeadline) {
    constexpr int Stalled = 3000;
    // Must agree with the --body-timeout given to the server below.
    constexpr auto BodyTimeout = 8s;
    // Every client here comes from 127.0.0.1, beyond the default per-address cap.
    start({"--max-connections-per-ip", "5000", "--body-timeout", "8s"});
    const std::size_t before = residentBytes(s.process->pid());

    // The header promises 60000 bytes, but the part sent is 12 + 1000 = 1012 bytes, so the server
    // is left waiting for the rest.
    const std::string head = "POST /v1/register HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n";
    const std::string part = R"({"authKey":")" + std::string(1000, 'k');
    const auto opened = Clock::now();
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < Stalled; ++i) {
        clients.push_back(std::make_unique<TcpClient>(s.httpPort, 20s));
        ASSERT_TRUE(clients.back()->connected()) << i;
        clients.back()->send(head + part);
    }
    std::this_thread::sleep_for(1s);  // the server reads what was sent
    const std::size_t stalled = residentBytes(s.process->pid());
    // The sizes are unsigned, so taking the smaller of the two keeps the difference at 0 instead
    // of wrapping round when memory has shrunk.
    const double grownMiB = static_cast<double>(stalled - std::min(stalled, before)) / (1 << 20);
    std::printf("resident memory: %.1f MiB before, %.1f MiB with %d stalled bodies (%.1f KiB each)\n",
                static_cast<double>(before) / (1 << 20), static_cast<double>(stalled) / (1 << 20), Stalled,
                grownMiB * 1024 / Stalled);
    // For 3000 clients the bound is 3000 * 16 / 1024, about 46.9 MiB.
    EXPECT_LT(grownMiB, Stalled * 16.0 / 1024) << "more than 16 KiB per stalled body";

    // The stalled connections are still open here, so this shows that they do not hold up an
    // ordinary request.
    const auto asked = Clock::now();
    EXPECT_EQ(httpRequest(s.httpPort, "GET", "/v1/network").status, 200);
    EXPECT_LT(Clock::now() - asked, 1s);

    // At the deadline each is closed; none got an answer it could mistake for a registration.
    for (auto& client : clients) {
        ASSERT_TRUE(client->receiveUntilClosed());
        EXPECT_EQ(client->received().find("200 OK"), std::string::npos);
    }
    // The clock started before the first connection, so the closing must fall between 7 and 18
    // seconds. The upper margin covers opening and reading thousands of connections one after
    // another.
    EXPECT_GE(Clock::now() - opened, BodyTimeout - 1s);
    EXPECT_LT(Clock::now() - opened, BodyTimeout + 10s);
}

// With 256 descriptors the server takes connections up to its cap below
// that; the rest wait, the server idle meanwhile, and are served once
// connections close.
TEST_F(Limits, LowDescriptorLimitMakesConnectionsWaitWithoutSpinning) {
    start({}, 256);
    std::vector<std::unique_ptr<TcpClient>> idle;
    // More connections than the server has descriptors. They still connect, because the kernel
    // completes the handshake for connections that wait to be accepted.
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<TcpClient>(s.httpPort));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    TcpClient normal(s.httpPort);
    ASSERT_TRUE(normal.connected());
    // Asking for the connection to be closed lets receiveUntilClosed below end once the reply is
    // there.
    normal.send("GET /v1/network HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const double cpuBefore = cpuSeconds(s.process->pid());
    // These two seconds do double duty: no reply may arrive, and they are the window for the
    // processor time, of which 0.3 seconds is 15 percent of one core.
    EXPECT_EQ(normal.receiveMore(2s), LoopbackSocket::Received::TimedOut);
    EXPECT_LT(cpuSeconds(s.process->pid()) - cpuBefore, 0.3) << "the server spins at its cap";

    // Destroying the clients closes their sockets, which makes room for the waiting connection.
    idle.clear();
    ASSERT_TRUE(normal.receiveUntilClosed());
    EXPECT_EQ(testsupport::parseReply(normal.received()).status, 200);
    EXPECT_EQ(s.process->err().find("too many open files"), std::string::npos) << s.process->err();
}

// With the proxy trusted, failures count against the address it forwards. Ten wrong keys are
// answered with 401, and from then on that address gets 429.
TEST_F(Limits, WrongJoinKeysAreLimitedPerClientEvenBehindATrustedProxy) {
    start({"--trusted-proxy", "127.0.0.1"});
    const std::string attacker = forwardedFor("198.51.100.7");
    for (int i = 0; i < 10; ++i) ASSERT_EQ(join(i, "wrong", attacker).status, 401) << i;
    // The right key is refused as well, so a client over its limit cannot tell from the answer
    // whether a guess was correct.
    for (const std::string& key : {std::string("wrong"), s.joinKey}) {
        HttpReply refused = join(100, key, attacker);
        EXPECT_EQ(refused.status, 429) << key;
        EXPECT_EQ(refused.header("Content-Type"), "application/json");
        EXPECT_NE(refused.body.find("\"error\":\"too many requests"), std::string::npos) << refused.body;
        // A missing or non-numeric header makes stoi throw, which fails the test too.
        const int retryAfter = std::stoi(refused.header("Retry-After"));
        EXPECT_GE(retryAfter, 1);
        EXPECT_LE(retryAfter, 60);
    }
    // Another client of the same proxy, and a client that writes its own
    // X-Forwarded-For to the left of the proxy's, are not the attacker.
    EXPECT_EQ(join(101, s.joinKey, forwardedFor("198.51.100.8")).status, 200);
    // The rightmost address is the one the proxy added, and it is already over its limit. If the
    // leftmost were used, this fresh address would get 200.
    EXPECT_EQ(join(102, s.joinKey, "X-Forwarded-For: 203.0.113.1, 198.51.100.7\r\n").status, 429);
}

// Without a trusted proxy the ten claimed addresses count as one client, the peer itself. The last
// request claims yet another address and has the right key, and is refused all the same.
TEST_F(Limits, ForwardedForFromAnUntrustedPeerIsIgnored) {
    start({});
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(join(i, "wrong", forwardedFor("198.51.100." + std::to_string(i))).status, 401) << i;
    }
    EXPECT_EQ(join(100, s.joinKey, forwardedFor("198.51.100.200")).status, 429);
}

TEST_F(Limits, EndpointChangesBeyondTheBurstAndRegistrationsBeyondTheirLimitGet429) {
    start({"--registrations-per-minute", "2"});
    HttpReply joined = join(1, s.joinKey);
    ASSERT_EQ(joined.status, 200) << joined.raw;
    ASSERT_EQ(join(2, s.joinKey).status, 200);
    HttpReply third = join(3, s.joinKey);
    EXPECT_EQ(third.status, 429);
    EXPECT_FALSE(third.header("Retry-After").empty());

    std::smatch m;
    ASSERT_TRUE(std::regex_search(joined.body, m, std::regex(R"re("nodeId":"(\w+)","token":"(\w+)")re")));
    const std::string node = m[1], token = m[2];
    // Callers pass a different port each time, so that every request really changes the endpoint.
    auto change = [&](int port) {
        return httpRequest(s.httpPort, "POST", "/v1/endpoints?node=" + node,
                           R"({"public":"192.0.2.1:)" + std::to_string(port) + R"(","local":[]})",
                           "Authorization: Bearer " + token + "\r\n");
    };
    // The burst is 20 changes: the 21st is refused, and after a little over the one second named
    // in Retry-After another is accepted.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(change(1000 + i).status, 204) << i;
    HttpReply refused = change(2000);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("Retry-After"), "1");
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(change(2001).status, 204);
}

TEST_F(Limits, BadLimitValuesAreRefusedAtStart) {
    // Each case is a flag and its value, and both appear in the expected message. Most counts must
    // be at least 1 and are tried with 0 or a non-number; registrations may be 0, so that one is
    // tried with -1.
    const std::vector<std::vector<std::string>> cases{
        {"--idle-timeout", "10"},     {"--body-timeout", "0s"},          {"--write-timeout", "-1s"},
        {"--max-connections", "0"},   {"--max-connections-per-ip", "x"}, {"--join-key-failures", "0"},
        {"--endpoint-interval", "1h"}, {"--registrations-per-minute", "-1"}, {"--trusted-proxy", "10.0.0.0/33"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"serve", "--data", dir.path(), "--http", "127.0.0.1:0", "--relay", "127.0.0.1:0"};
        // The flag is added to an otherwise complete command, so it alone can cause the refusal.
        args.insert(args.end(), c.begin(), c.end());
        testsupport::RunResult r = testsupport::run(TARNWICK_SERVER_BIN, args);
        EXPECT_EQ(r.status, 1) << c[0];
        EXPECT_EQ(r.err, "invalid value \"" + c[1] + "\" for " + c[0] + ": " +
                             (c[0] == "--trusted-proxy"        ? "an IP address or CIDR range"
                              : c[0].ends_with("timeout") || c[0] == "--endpoint-interval"
                                  ? "a duration such as 500ms, 30s or 2m"
                              : c[0] == "--registrations-per-minute" ? "a whole number of at least 0"
                                                                     : "a whole number of at least 1") +
                             "\n")
            << c[0];
    }
}

}  // namespace
