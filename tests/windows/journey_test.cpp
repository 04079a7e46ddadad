// The Windows program under wine, driven from Linux: the range is set, the
// server starts on 127.0.0.1, two nodes register over HTTP, one asks the
// relay for its address, data goes through the relay, a forward to a closed
// port leaves the relay serving, a range set is refused while the server
// holds the data directory, the admin listener serves the console and the
// admin API, and Ctrl+C ends the program with status 0.
//
// Wine turns a SIGINT sent to the process that runs the program into the
// console's CTRL_C_EVENT, which is what Ctrl+C gives on Windows. Wine does
// not give the connection-reset reports that the relay switches off on its
// socket, so the closed port shows only that the switch succeeded (the relay
// would not start otherwise) and that the relay keeps serving.
#include "frame/frame.h"
#include "ipv4/ipv4.h"
#include "support/http_client.h"
#include "support/keys.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::Process;

// A first start under wine, while the prefix warms up, can take many seconds.
constexpr auto StartLimit = 120s;

// The program's output with the CR of its CR LF line ends removed.
std::string lines(std::string text) {
    std::erase(text, '\r');
    return text;
}

Process::Options wineOptions(const std::string& cwd) {
    return {{{"WINEDEBUG", "-all"}, {"TARNWICK_AUTH_KEY", Process::Unset}}, cwd};
}

std::vector<std::string> exeArgs(std::vector<std::string> args) {
    args.insert(args.begin(), TARNWICK_WINDOWS_EXE);
    return args;
}

struct Node {
    std::string id, token, address;
    frame::ID raw;
};

Node registerNode(std::uint16_t httpPort, const std::string& key, int n, const std::string& host) {
    auto r = testsupport::httpRequest(httpPort, "POST", "/v1/register",
                                      R"({"authKey":")" + key + R"(","publicKey":")" + testsupport::publicKeyFor(n) +
                                          R"(","hostname":")" + host + "\"}");
    EXPECT_EQ(r.status, 200) << r.raw;
    std::smatch m;
    if (!std::regex_search(r.body, m,
                           std::regex(R"re("nodeId":"([0-9a-f]{32})","token":"([0-9a-f]+)","address":"([0-9.]+)")re"))) {
        ADD_FAILURE() << "no registration in " << r.body;
        return {};
    }
    return {m[1], m[2], m[3], *frame::parseID(std::string(m[1]))};
}

std::vector<std::uint8_t> encode(std::uint8_t type, const frame::ID& src, const frame::ID& dst,
                                 const std::string& payload) {
    return frame::encode(frame::Frame{type, src, dst, {payload.begin(), payload.end()}});
}

TEST(WindowsProgram, JourneyUnderWine) {
    testsupport::TempDir tmp;
    const std::string data = tmp / "data";

    auto set = testsupport::run(TARNWICK_WINE, exeArgs({"range", "set", "--data", data, "100.64.0.0/24"}),
                                wineOptions(tmp.path()), StartLimit);
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(lines(set.out), "range: 100.64.0.0/24\nused: 0\nfree: 254\n");

    auto admin = testsupport::run(TARNWICK_WINE, exeArgs({"admin", "token", "create", "--data", data}),
                                  wineOptions(tmp.path()), StartLimit);
    ASSERT_EQ(admin.status, 0) << admin.err;
    const std::string adminToken = lines(admin.out).substr(0, 67);
    ASSERT_TRUE(std::regex_match(adminToken, std::regex("ta-[0-9a-f]{64}"))) << admin.out;

    const std::uint16_t httpPort = testsupport::freeTcpPort();
    const std::uint16_t adminPort = testsupport::freeTcpPort();
    Process server(TARNWICK_WINE,
                   exeArgs({"serve", "--data", data, "--http", "127.0.0.1:" + std::to_string(httpPort), "--relay",
                            "127.0.0.1:0", "--auth-key", "journey-join-key-16", "--admin",
                            "127.0.0.1:" + std::to_string(adminPort)}),
                   wineOptions(tmp.path()));
    ASSERT_TRUE(server.waitForOutput("auth key: journey-join-key-16", StartLimit)) << server.out() << server.err();
    std::smatch m;
    const std::string banner = lines(server.out());
    ASSERT_TRUE(std::regex_search(banner, m, std::regex("relay: 127\\.0\\.0\\.1:([0-9]+)\n"))) << banner;
    const ipv4::Endpoint relay{0x7f000001u, static_cast<std::uint16_t>(std::stoi(m[1]))};
    testsupport::waitForAnswer(httpPort, "/v1/network");

    Node a = registerNode(httpPort, "journey-join-key-16", 1, "alpha");
    Node b = registerNode(httpPort, "journey-join-key-16", 2, "beta");
    EXPECT_EQ(a.address, "100.64.0.1");
    EXPECT_EQ(b.address, "100.64.0.2");
    auto network = testsupport::httpRequest(httpPort, "GET", "/v1/network");
    EXPECT_EQ(network.body, "{\"cidr\":\"100.64.0.0/24\",\"used\":2,\"free\":252}\n");

    // The admin listener: the console's page with its policy, the admin API
    // with an admin token and without one.
    auto page = testsupport::httpRequest(adminPort, "GET", "/admin/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << page.raw;
    auto nodes = testsupport::httpRequest(adminPort, "GET", "/admin/api/nodes", "",
                                          "Authorization: Bearer " + adminToken + "\r\n");
    EXPECT_EQ(nodes.status, 200);
    EXPECT_NE(nodes.body.find("\"hostname\":\"alpha\""), std::string::npos) << nodes.body;
    EXPECT_EQ(testsupport::httpRequest(adminPort, "GET", "/admin/api/nodes").status, 401);

    testsupport::UdpClient ua;
    auto askAddress = [&] {
        ua.sendTo(relay, encode(frame::TypeStun, a.raw, {}, ""));
        return ua.receive(10s);
    };
    EXPECT_EQ(askAddress(), encode(frame::TypeStunResp, {}, a.raw, ipv4::formatEndpoint(ua.endpoint())));

    {
        testsupport::UdpClient ub;
        ua.sendTo(relay, encode(frame::TypeSession, a.raw, {}, a.token));
        ub.sendTo(relay, encode(frame::TypeSession, b.raw, {}, b.token));
        askAddress();  // the relay handles datagrams in order: both sessions stand now
        auto ab = encode(frame::TypeData, a.raw, b.raw, "hello b");
        ua.sendTo(relay, ab);
        EXPECT_EQ(ub.receive(10s), ab);
        auto ba = encode(frame::TypeData, b.raw, a.raw, "hello a");
        ub.sendTo(relay, ba);
        EXPECT_EQ(ua.receive(10s), ba);
    }
    // b's port is closed now: the forward goes nowhere and the relay serves on.
    ua.sendTo(relay, encode(frame::TypeData, a.raw, b.raw, "to a closed port"));
    EXPECT_EQ(askAddress(), encode(frame::TypeStunResp, {}, a.raw, ipv4::formatEndpoint(ua.endpoint())));

    // The running server holds the data directory: a range set is refused
    // and changes nothing.
    const std::string saved = testsupport::readAll(data + "/state.json");
    auto refused = testsupport::run(TARNWICK_WINE, exeArgs({"range", "set", "--data", data, "100.64.0.0/24"}),
                                    wineOptions(tmp.path()), StartLimit);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(lines(refused.err), "data directory " + data + " is in use by a running server\n");
    EXPECT_EQ(testsupport::readAll(data + "/state.json"), saved);

    // Wine has no local sockets, so the server runs without its control
    // channel: the node commands read the state file, and refuse to change it
    // while the server runs, saying why.
    auto listed = testsupport::run(TARNWICK_WINE, exeArgs({"nodes", "list", "--data", data, "--json"}),
                                   wineOptions(tmp.path()), StartLimit);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("{\"id\":\"" + b.id + "\",\"hostname\":\"beta\""), std::string::npos) << listed.out;
    auto notNow = testsupport::run(TARNWICK_WINE, exeArgs({"nodes", "remove", "--data", data, b.id}),
                                   wineOptions(tmp.path()), StartLimit);
    EXPECT_EQ(notNow.status, 1);
    EXPECT_EQ(lines(notNow.err), "data directory " + data +
                                     " is in use by a running server, and this system offers no local sockets to "
                                     "reach it\n");
    EXPECT_EQ(testsupport::readAll(data + "/state.json"), saved);

    server.signal(SIGINT);
    EXPECT_EQ(server.wait(30s), 0) << server.err();
    EXPECT_EQ(lines(server.err()), "event=server.active\n"
                                   "event=node.joined node=" + a.id + " hostname=alpha address=100.64.0.1 key=network\n"
                                   "event=node.joined node=" + b.id + " hostname=beta address=100.64.0.2 key=network\n");

    auto removed = testsupport::run(TARNWICK_WINE, exeArgs({"nodes", "remove", "--data", data, b.id}),
                                    wineOptions(tmp.path()), StartLimit);
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(testsupport::readAll(data + "/state.json").find(b.id), std::string::npos);
    auto rotated = testsupport::run(TARNWICK_WINE, exeArgs({"key", "rotate", "--data", data}),
                                    wineOptions(tmp.path()), StartLimit);
    EXPECT_EQ(rotated.status, 0) << rotated.err;
    EXPECT_TRUE(std::regex_match(lines(rotated.out), std::regex("[0-9a-f]{64}\n"))) << rotated.out;
}

}  // namespace
