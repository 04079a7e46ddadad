/*
 * Drives the server binary from outside, as an operator and its clients would: command lines and
 * environment in, then banner, error text, exit status, HTTP answers and relayed datagrams out.
 * The fixture gives each test a state directory that already has an address range. Its start
 * method launches a server and records the ports and join key of the latest one, while runServe is
 * for commands expected to end by themselves. Since one directory serves one server at a time, a
 * test that restarts must signal the old process and wait for it first.
 */
#include "support/server_fixture.h"
#include "codec/base64.h"
#include "support/keys.h"
#include "frame/frame.h"
#include "frame/session_proof.h"
#include "support/event_lines.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

using namespace tarnwick;

namespace {

using testsupport::publicKeyFor;

using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::TempDir;

using SocketType = testsupport::LoopbackSocket::Type;

// A socket that holds a port on 127.0.0.1 for as long as it lives.
testsupport::LoopbackSocket holdPort(SocketType type) {
    testsupport::LoopbackSocket socket(type);
    EXPECT_TRUE(socket.bind());
    // When both sockets use SO_REUSEADDR, Linux refuses a second bind to a TCP port only once the
    // first socket listens, so binding alone might not make the port busy.
    if (type == SocketType::Stream) {
        EXPECT_TRUE(socket.listen());
    }
    return socket;
}

class Serve : public ::testing::Test {
protected:
    // Without a range the server refuses to start, so the tests of that refusal use an empty
    // directory of their own instead.
    void SetUp() override { servetest::ensureRange(dir.path()); }

    // Each call overwrites the ports and join key below, so after a restart the helpers that read
    // them talk to the new server. The caller owns the returned process and has to stop it.
    std::unique_ptr<Process> start(std::vector<std::string> extra = {}, std::map<std::string, std::string> env = {}) {
        servetest::RunningServer s = servetest::startServer(dir.path(), extra, env);
        httpPort = s.httpPort;
        relayPort = s.relayPort;
        joinKey = s.joinKey;
        // One request shows that HTTP is answering before the test goes on. It is an EXPECT
        // because gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_NE(testsupport::httpRequest(httpPort, "GET", "/v1/network").status, 0) << s.process->err();
        return std::move(s.process);
    }

    testsupport::RunResult runServe(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        // Unless the case sets the variable itself it is removed, so a join key in the environment
        // of whoever runs the tests cannot change the result.
        if (!env.count("TARNWICK_AUTH_KEY")) env["TARNWICK_AUTH_KEY"] = Process::Unset;
        return testsupport::run(TARNWICK_SERVER_BIN, args, {env, ""});
    }

    TempDir dir;
    std::uint16_t httpPort = 0, relayPort = 0;
    std::string joinKey;
};

TEST_F(Serve, StartUpFailures) {
    TempDir empty;
    // Port 0 lets the system choose a free port, so nothing but the missing range can make this
    // start fail.
    auto noRange = runServe({"serve", "--data", empty / "d", "--http", "127.0.0.1:0", "--relay", "127.0.0.1:0"});
    EXPECT_EQ(noRange.status, 1);
    EXPECT_EQ(noRange.out, "");
    EXPECT_EQ(noRange.err, "no IP range yet; run: tarnwick-server range set 100.64.0.0/24\n");
    EXPECT_FALSE(std::filesystem::exists(empty / "d/state.json"));

    // Near misses: empty, wrong case, a word that is not a mode, and a list. The value must match
    // exactly, and it is checked before the data directory is created, which is why that directory
    // must not exist afterwards.
    for (std::string mode : {"", "Proof", "token", "any,proof"}) {
        auto bad = runServe({"serve", "--data", empty / "e", "--relay-auth", mode});
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err, "--relay-auth takes any or proof, not \"" + mode + "\"\n");
        EXPECT_FALSE(std::filesystem::exists(empty / "e"));
    }

    // A colon is enough to be refused as a port, so the bare IPv6 address "::1" gets the same
    // message as a host with a port.
    for (std::string advertise : {"203.0.113.10:3478", "::1"}) {
        auto colon = runServe({"serve", "--data", empty / "e", "--advertise", advertise});
        EXPECT_EQ(colon.status, 1);
        EXPECT_EQ(colon.err, "--advertise takes a host or IP, not a port\n");
        EXPECT_FALSE(std::filesystem::exists(empty / "e"));
    }

    // The two variables are set to show that their values do not leak into the usage text: neither
    // "from-env" nor "password=x" may appear as a default. Help goes to standard error and exits
    // with 1.
    auto help = runServe({"serve", "-h"}, {{"TARNWICK_AUTH_KEY", "from-env"}, {"TARNWICK_DATABASE", "password=x"}});
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.err,
              "Usage of serve:\n"
              "  -admin string\n    \tadmin console and admin API listen address, such as 127.0.0.1:8081; empty: off\n"
              "  -advertise string\n    \thost clients use to reach this server (default \"127.0.0.1\")\n"
              "  -auth-key string\n    \tjoin key\n"
              "  -auth-key-file string\n    \tfile whose first line is the join key (instead of --auth-key)\n"
              "  -body-timeout string\n    \ttime for a client to send a request body (default \"30s\")\n"
              "  -data string\n    \tstate directory (default \"data\")\n"
              "  -database string\n    \tPostgreSQL connection URL; the state lives there instead of --data\n"
              "  -endpoint-burst string\n    \tendpoint changes of a node at once, before --endpoint-interval (default \"20\")\n"
              "  -endpoint-interval string\n    \tthen one endpoint change of a node per this time (default \"1s\")\n"
              "  -ephemeral-after string\n    \tremove a node that an ephemeral join key admitted once it is unseen this "
              "long (default \"30m\")\n"
              "  -http string\n    \tHTTP listen address (default \"0.0.0.0:8080\")\n"
              "  -idle-timeout string\n    \tclose a kept-alive HTTP connection idle this long (default \"120s\")\n"
              "  -join-key-failures string\n    \twrong join keys from one address a minute; beyond, registrations from it get 429 (default \"10\")\n"
              "  -log-format string\n    \thow event lines are written: logfmt or json (default \"logfmt\")\n"
              "  -max-connections string\n    \topen HTTP connections at most; auto: 10000, or the open-file limit less 64 when lower (default \"auto\")\n"
              "  -max-connections-per-ip string\n    \topen HTTP connections from one address at most (trusted proxies have no cap) (default \"256\")\n"
              "  -metrics string\n    \tmetrics and health listen address (GET /metrics, GET /healthz); empty: off\n"
              "  -registrations-per-minute string\n    \tregistrations from one address a minute; 0: no limit (default \"0\")\n"
              "  -relay string\n    \tUDP relay listen address (default \"0.0.0.0:3478\")\n"
              "  -relay-auth string\n    \tsession frames the relay accepts: any (token or proof) or proof (default "
              "\"any\")\n"
              "  -trusted-proxy string\n    \taddress or CIDR of a proxy whose X-Forwarded-For names the client (repeatable)\n"
              "  -write-timeout string\n    \ttime for a client to take an answer (default \"30s\")\n"
              "flag: help requested\n");
}

TEST_F(Serve, JoinKeyThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
    TempDir empty;
    struct Case {
        std::vector<std::string> flag;
        std::map<std::string, std::string> env;
    };
    // Four ways to break UTF-8: a byte that never occurs in it, a lead byte followed by "(", a
    // three-byte character cut after two bytes, and an encoded surrogate (ED A0 80 is U+D800). In
    // the second case the flag is used although the variable holds a valid key, so the broken key
    // is not passed over for the good one.
    const Case cases[] = {
        {{"--auth-key", "key\xff"}, {}},
        {{"--auth-key", "\xc3("}, {{"TARNWICK_AUTH_KEY", "fine"}}},
        {{}, {{"TARNWICK_AUTH_KEY", "half \xe2\x82"}}},
        {{}, {{"TARNWICK_AUTH_KEY", "surrogate \xed\xa0\x80"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"serve", "--data", empty / "d", "--http", "127.0.0.1:0", "--relay", "127.0.0.1:0"};
        args.insert(args.end(), c.flag.begin(), c.flag.end());
        auto r = runServe(args, c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "the join key (--auth-key or TARNWICK_AUTH_KEY) is not valid UTF-8\n");
        // Not even the directory may be there, so the key is checked before the state is touched.
        EXPECT_FALSE(std::filesystem::exists(empty / "d"));
    }
    // Valid UTF-8 beyond ASCII is stored as given.
    auto p = start({"--auth-key", "schl\xc3\xbcssel \xe2\x82\xac"});
    // The two non-ASCII characters take two and three bytes; the key read back from the server
    // must match byte for byte.
    EXPECT_EQ(joinKey, "schl\xc3\xbcssel \xe2\x82\xac");
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0);
}

// The two halves share one directory on purpose: the key saved by the first failed start has to be
// the one the second start uses.
TEST_F(Serve, BusyPorts) {
    testsupport::LoopbackSocket udp = holdPort(SocketType::Datagram);
    // The HTTP address stays at its default, as this start ends at the relay's port, before the
    // banner is printed.
    auto relayBusy =
        runServe({"serve", "--data", dir.path(), "--relay", "127.0.0.1:" + std::to_string(udp.localPort())});
    EXPECT_EQ(relayBusy.status, 1);
    EXPECT_EQ(relayBusy.out, "");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(relayBusy.err.rfind("relay: ", 0), 0u) << relayBusy.err;
    // The join key generated before the relay failed was saved.
    std::string saved = testsupport::readAll(dir / "state.json");
    EXPECT_NE(saved.find("\"authKey\""), std::string::npos);

    testsupport::LoopbackSocket tcp = holdPort(SocketType::Stream);
    // With a free relay port the start gets further: it prints the banner and then fails on the
    // HTTP port.
    auto httpBusy = runServe({"serve", "--data", dir.path(), "--relay", "127.0.0.1:0", "--http",
                              "127.0.0.1:" + std::to_string(tcp.localPort())});
    EXPECT_EQ(httpBusy.status, 1);
    EXPECT_NE(httpBusy.out.find("auth key: "), std::string::npos);  // the banner came first
    EXPECT_NE(httpBusy.err.find("in use"), std::string::npos) << httpBusy.err;
    EXPECT_EQ(testsupport::readAll(dir / "state.json"), saved);      // same key at the next start
}

TEST_F(Serve, KeepsServingWithClosedOutputs) {
    // With its output closed the server cannot report a port or a generated key, so the test
    // chooses both beforehand. The relay is not used here and may take any port.
    const std::uint16_t port = testsupport::freeTcpPort();
    Process p(TARNWICK_SERVER_BIN,
              {"serve", "--data", dir.path(), "--http", "127.0.0.1:" + std::to_string(port), "--relay", "127.0.0.1:0",
               "--auth-key", "closed-key"},
              {.env = {{"TARNWICK_AUTH_KEY", Process::Unset}}, .cwd = "", .closedOutput = true});
    testsupport::HttpReply answer = testsupport::waitForAnswer(port, "/v1/network");
    // If the server has died the message gives its exit status; -1 means that it is still running.
    EXPECT_EQ(answer.status, 200) << "exit status " << p.wait(0ms).value_or(-1);
    auto joined = testsupport::httpRequest(port, "POST", "/v1/register",
                                           R"({"authKey":"closed-key","publicKey":")" + publicKeyFor(1) +
                                               R"(","hostname":"n"})");
    EXPECT_EQ(joined.status, 200) << joined.raw;
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(10s), 0);
}

TEST_F(Serve, BannerAndInterrupt) {
    auto p = start();
    std::string port = std::to_string(relayPort);
    // The whole output is compared, so a line added to the banner, removed or moved has to be
    // changed here too.
    EXPECT_EQ(p->out(), "range: 100.64.0.0/24\nhttp: 127.0.0.1:" + std::to_string(httpPort) +
                            "\nrelay: 127.0.0.1:" + port + "\nauth key: " + joinKey +
                            "\nadvertise host is 127.0.0.1. Remote computers need --advertise set to this "
                            "machine's public IP or DNS name.\n");
    EXPECT_NE(relayPort, 0);
    // No key was given by flag, variable or earlier start, so this one is generated: 64 lower-case
    // hexadecimal digits.
    EXPECT_TRUE(std::regex_match(joinKey, std::regex("[0-9a-f]{64}")));
    std::string before = p->out();
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(10s), 0);
    // Stopping prints nothing more on standard output, and standard error holds just the event of
    // the start.
    EXPECT_EQ(p->out(), before);
    EXPECT_EQ(p->err(), "event=server.active\n");

    // The reminder about remote computers appears only while the default host is in use. Naming
    // one drops it and puts that host in the relay line.
    auto q = start({"--advertise", "localhost"});
    EXPECT_EQ(q->out().find("advertise host is"), std::string::npos);
    EXPECT_NE(q->out().find("relay: localhost:"), std::string::npos);
    q->signal(SIGTERM);
    EXPECT_EQ(q->wait(10s), 0);

    // A hang-up stops it as cleanly, its control socket taken away.
    auto r = start();
    r->signal(SIGHUP);
    EXPECT_EQ(r->wait(10s), 0);
    EXPECT_EQ(r->err(), "event=server.active\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "control.sock"));
}

TEST_F(Serve, JoinKeyPrecedence) {
    auto p = start({}, {{"TARNWICK_AUTH_KEY", "env-key"}});
    EXPECT_EQ(joinKey, "env-key");
    p->signal(SIGINT);
    p->wait();
    // The server before must have ended by now: start runs before its result replaces the old
    // handle, and a running server would still hold the data directory.
    p = start({"--auth-key", "flag-key"}, {{"TARNWICK_AUTH_KEY", "env-key"}});
    EXPECT_EQ(joinKey, "flag-key");
    p->signal(SIGINT);
    p->wait();
    p = start();
    // The key from the flag replaced the one stored by the first start, so what comes back is the
    // latest key and not the oldest.
    EXPECT_EQ(joinKey, "flag-key");  // stored key when neither is given
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0);
}

// A join key shorter than 16 bytes still works, but the server names it
// once, after its banner; --auth-key-file reads the key from a file's first
// line, so that it need not stand in the process list.
TEST_F(Serve, WeakJoinKeysAreNamedAndKeysComeFromAFile) {
    // Writes the content to a file in the data directory and returns its path, so it can be used
    // right inside the tables below.
    auto keyFile = [&](const std::string& name, const std::string& content) {
        testsupport::writeAll(dir / name, content);
        return dir / name;
    };
    // The number is the key's length in bytes, as the server must print it.
    auto warning = [](int bytes) {
        return "warning: the join key is " + std::to_string(bytes) +
               " bytes long; a key of fewer than 16 bytes can be guessed, and whoever guesses it can register "
               "nodes (a generated key has 64)\n";
    };
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string key, err;
    };
    // The limit is tested from both sides: 15 bytes bring the warning, 16 do not. The key in the
    // file with CRLF line ends is also 16 bytes long; if the carriage return were kept, the
    // comparison with the banner's key would fail.
    const Case cases[] = {
        {{"--auth-key", "short-key"}, {}, "short-key", warning(9)},
        {{}, {{"TARNWICK_AUTH_KEY", "fifteen-bytes.."}}, "fifteen-bytes..", warning(15)},
        {{"--auth-key", "sixteen-bytes..."}, {}, "sixteen-bytes...", ""},
        {{"--auth-key-file", keyFile("crlf", "key-from-a-file!\r\nsecond line\n")}, {}, "key-from-a-file!", ""},
        // The file takes the place of the variable, as the flag does.
        {{"--auth-key-file", keyFile("short", "tiny")}, {{"TARNWICK_AUTH_KEY", "a-long-key-from-the-variable"}},
         "tiny", warning(4)},
    };
    // All cases run on one directory, so each start also has to override the key stored by the one
    // before. Public key 1 is registered every time, which makes it the same node again.
    for (const Case& c : cases) {
        auto p = start(c.args, c.env);
        EXPECT_EQ(joinKey, c.key);
        auto r = testsupport::httpRequest(httpPort, "POST", "/v1/register",
                                          R"({"authKey":")" + c.key + R"(","publicKey":")" + publicKeyFor(1) + "\"}");
        EXPECT_EQ(r.status, 200) << r.raw;
        p->signal(SIGINT);
        EXPECT_EQ(p->wait(), 0);
        // Event lines are filtered out first; what is left must be the warning alone, or nothing.
        EXPECT_EQ(testsupport::withoutEventLines(p->err()), c.err) << c.key;
    }

    // A start that fails prints its fatal line alone, short key or not.
    TempDir empty;
    // Nothing sets a range here, so each start is bound to fail.
    const std::string missing = empty / "missing";
    const std::string noRange = "no IP range yet; run: tarnwick-server range set 100.64.0.0/24\n";
    struct Failure {
        std::vector<std::string> args;
        std::string err;
    };
    // The first case shows that the short key "x" brings no warning when the start fails. The
    // others meet the same missing range, yet report their own error, so the key options are
    // checked before the range.
    const Failure failures[] = {
        {{"--auth-key", "x"}, noRange},
        {{"--auth-key", "x", "--auth-key-file", keyFile("both", "y")},
         "--auth-key and --auth-key-file both give the join key; give one of them\n"},
        {{"--auth-key-file", missing}, "--auth-key-file: open " + missing + ": no such file or directory\n"},
        {{"--auth-key-file", keyFile("empty", "\nkey on the second line\n")},
         "--auth-key-file: the first line of " + (dir / "empty") + " is empty\n"},
        {{"--auth-key-file", keyFile("latin1", "caf\xe9\n")}, "the join key (--auth-key-file) is not valid UTF-8\n"},
    };
    for (const Failure& f : failures) {
        std::vector<std::string> args{"serve", "--data", empty / "d", "--http", "127.0.0.1:0", "--relay", "127.0.0.1:0"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        auto r = runServe(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, f.err);
    }
}

TEST_F(Serve, OneServerPerDataDirectory) {
    auto p = start();
    // Both a second server and a command that changes the range must answer with this text.
    const std::string inUse = "data directory " + dir.path() + " is in use by a running server\n";
    const std::string saved = testsupport::readAll(dir / "state.json");

    // It asks for free ports, so only the directory can stand in its way. The other key would show
    // up in the state file if anything were written before the refusal.
    auto second = runServe({"serve", "--data", dir.path(), "--http", "127.0.0.1:0", "--relay", "127.0.0.1:0",
                            "--auth-key", "other-key"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, inUse);
    // The helper can run any subcommand, since the first argument chooses it.
    auto set = runServe({"range", "set", "--data", dir.path(), "100.64.0.0/24"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err, inUse);
    EXPECT_EQ(testsupport::readAll(dir / "state.json"), saved);  // nothing written by either

    // Showing only reads, and works beside the server.
    auto show = runServe({"range", "show", "--data", dir.path()});
    EXPECT_EQ(show.status, 0) << show.err;
    // A /24 has 256 addresses, of which 254 can be given out: the network and broadcast addresses
    // are left out.
    EXPECT_EQ(show.out, "range: 100.64.0.0/24\nused: 0\nfree: 254\n");

    // A server that dies leaves no lock behind.
    p->signal(SIGKILL);
    p->wait();
    auto after = runServe({"range", "set", "--data", dir.path(), "100.64.0.0/24"});
    EXPECT_EQ(after.status, 0) << after.err;
    p = start();
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0);
}

// After an interrupt the listener closes, a request in progress still
// finishes and gets its answer, requests that never finish are cut off, and
// the process ends cleanly: no thread of the server outlives what it uses (a
// sanitizer build reports on standard error if one does).
TEST_F(Serve, InterruptLetsARequestInProgressFinishAndCutsOffStuckOnes) {
    auto p = start();
    auto joined = testsupport::httpRequest(httpPort, "POST", "/v1/register",
                                           R"({"authKey":")" + joinKey + R"(","publicKey":")" + publicKeyFor(1) +
                                               R"(","hostname":"n"})");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(joined.body, m, std::regex(R"re("nodeId":"(\w+)","token":"(\w+)")re"))) << joined.raw;
    // Holds the request line and headers without the blank line that ends them, so that each user
    // can add its own body headers.
    const std::string endpoints = "POST /v1/endpoints?node=" + m[1].str() + " HTTP/1.1\r\nHost: x\r\n" +
                                  "Authorization: Bearer " + m[2].str() + "\r\n";
    // Each of these stops part way and never goes on.
    const std::string stuck[] = {
        "POST /v1/register HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"auth",
        endpoints + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"pub",
        "GET /v1/network HTTP/1.1\r\nHost:",
    };
    // The connections are kept in the vector to the end of the test. If the clients closed them
    // first, the server would have nothing stuck to cut off.
    std::vector<std::unique_ptr<testsupport::TcpClient>> clients;
    for (const std::string& partial : stuck) {
        clients.push_back(std::make_unique<testsupport::TcpClient>(httpPort));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(clients.back()->send(partial));
    }
    // This one goes on after the interrupt. Its 100 Continue shows that the
    // server has taken its head and waits for the body.
    const std::string body = R"({"public":"1.2.3.4:5"})";
    testsupport::HttpConnection finishing(httpPort);
    finishing.send(endpoints + "Content-Length: " + std::to_string(body.size()) +
                   "\r\nExpect: 100-continue\r\n\r\n");
    // This must come before the signal. Otherwise the request might still be unread when the
    // server stops taking work, and nothing would be in progress.
    ASSERT_EQ(finishing.read().status, 100);

    p->signal(SIGINT);
    bool listenerClosed = false;
    // Tries a new connection every 20 ms, 10 s at most, until one is refused.
    for (int i = 0; i < 500 && !listenerClosed; ++i) {
        listenerClosed = !testsupport::TcpClient(httpPort).connected();
        if (!listenerClosed) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(listenerClosed) << "the server still takes connections after the interrupt";
    // Sent only now that the listener is closed, so the request truly spans the interrupt; 204
    // shows that it was carried out and not just dropped.
    finishing.send(body);
    EXPECT_EQ(finishing.read().status, 204);

    EXPECT_EQ(p->wait(20s), 0);
    EXPECT_EQ(testsupport::withoutEventLines(p->err()), "");
    // Checked after the process has ended, when each of the stuck connections must have been
    // closed from the server's side.
    for (auto& client : clients) EXPECT_TRUE(client->receiveUntilClosed()) << "a stuck request kept its connection";
}

TEST_F(Serve, TwoNodesJourneyAndRestart) {
    auto p = start();
    // Keeps the ID twice: as the hexadecimal text that HTTP uses and as the raw bytes that go into
    // relay frames.
    struct NodeInfo {
        std::string id, token, address;
        frame::ID raw;
    };
    // The optional token decides what a repeated registration means: with it the node keeps its
    // credentials, without it the node gets a new token. Ports and key are read from the fixture
    // at each call, so the helper also works after the restart.
    auto registerNode = [&](int n, const std::string& host, const std::string& token = "") {
        auto r = testsupport::httpRequest(httpPort, "POST", "/v1/register",
                                          R"({"authKey":")" + joinKey + R"(","publicKey":")" + publicKeyFor(n) +
                                              R"(","hostname":")" + host + "\"}",
                                          token.empty() ? "" : "Authorization: Bearer " + token + "\r\n");
        EXPECT_EQ(r.status, 200) << r.raw;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.body, m,
                                      std::regex(R"re("nodeId":"([0-9a-f]+)","token":"([0-9a-f]+)","address":"([0-9.]+)")re")));
        NodeInfo info{m[1], m[2], m[3], *frame::parseID(std::string(m[1]))};
        // The answer must name the relay's actual port, which the system chose at the start.
        EXPECT_NE(r.body.find("\"relay\":\"127.0.0.1:" + std::to_string(relayPort) + "\""), std::string::npos);
        return info;
    };
    // The two calls run in this order, so alpha gets the first address of the range and beta the
    // second.
    NodeInfo a = registerNode(1, "alpha"), b = registerNode(2, "beta");
    EXPECT_EQ(a.address, "100.64.0.1");
    EXPECT_EQ(b.address, "100.64.0.2");

    testsupport::UdpClient ua, ub;
    // The pairs hold pointers, so the loop works on the real nodes and sockets instead of copies.
    for (auto [node, client] : {std::pair{&a, &ua}, std::pair{&b, &ub}}) {
        std::string body = "{\"public\":\"" + ipv4::formatEndpoint(client->endpoint()) + "\",\"local\":[\"10.0.0.5:41641\"]}";
        auto r = testsupport::httpRequest(httpPort, "POST", "/v1/endpoints?node=" + node->id, body,
                                          "Authorization: Bearer " + node->token + "\r\n");
        EXPECT_EQ(r.status, 204) << r.raw;
    }
    auto mapA = testsupport::httpRequest(httpPort, "GET", "/v1/netmap?node=" + a.id, "",
                                         "Authorization: Bearer " + a.token + "\r\n");
    // Each node must see the other as its first peer; the same is checked from the other side
    // below.
    EXPECT_NE(mapA.body.find("\"peers\":[{\"nodeId\":\"" + b.id + "\",\"hostname\":\"beta\""), std::string::npos)
        << mapA.body;
    auto mapB = testsupport::httpRequest(httpPort, "GET", "/v1/netmap?node=" + b.id, "",
                                         "Authorization: Bearer " + b.token + "\r\n");
    EXPECT_NE(mapB.body.find("\"peers\":[{\"nodeId\":\"" + a.id + "\",\"hostname\":\"alpha\""), std::string::npos)
        << mapB.body;

    ipv4::Endpoint relay{0x7f000001u, relayPort};
    // Address query.
    ua.sendTo(relay, frame::encode(frame::Frame{frame::TypeStun, a.raw, {}, {}}));
    auto stun = ua.receive();
    ASSERT_TRUE(stun);
    auto answer = frame::parse(*stun);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->Type, frame::TypeStunResp);
    // The relay answers with the sender's address as text, which must be the address of the socket
    // that asked.
    EXPECT_EQ(std::string(answer->Payload.begin(), answer->Payload.end()), ipv4::formatEndpoint(ua.endpoint()));

    // Sessions with the tokens, then data both ways.
    auto session = [](const NodeInfo& n) {
        // The payload is the token's text as registration returned it, not decoded to bytes.
        return frame::encode(frame::Frame{frame::TypeSession, n.raw, {}, {n.token.begin(), n.token.end()}});
    };
    ua.sendTo(relay, session(a));
    ub.sendTo(relay, session(b));
    // The relay handles datagrams in order: once it has answered an address
    // query sent after the sessions, both sessions are in place.
    ua.sendTo(relay, frame::encode(frame::Frame{frame::TypeStun, a.raw, {}, {}}));
    ASSERT_TRUE(ua.receive());
    auto data = [](const NodeInfo& from, const NodeInfo& to, const std::string& text) {
        return frame::encode(frame::Frame{frame::TypeData, from.raw, to.raw, {text.begin(), text.end()}});
    };
    auto ab = data(a, b, "hello b");
    ua.sendTo(relay, ab);
    // The frame must arrive byte for byte as it was sent. An empty result after a time-out
    // compares unequal, so a lost datagram fails here too.
    EXPECT_EQ(ub.receive(), ab);
    auto ba = data(b, a, "hello a");
    ub.sendTo(relay, ba);
    EXPECT_EQ(ua.receive(), ba);

    // A restart keeps every registration and the join key.
    std::string key = joinKey;
    p->signal(SIGINT);
    ASSERT_EQ(p->wait(), 0);
    // The old process has been waited for, so its lock on the directory is gone. This call also
    // sets the new ports.
    p = start();
    EXPECT_EQ(joinKey, key);
    relay.port = relayPort;  // the restarted relay's port
    NodeInfo again = registerNode(1, "alpha", a.token);
    EXPECT_EQ(again.id, a.id);
    EXPECT_EQ(again.token, a.token);

    // A registration of a's key without a's token takes a's live relay
    // session away at once: nothing is forwarded to or from it any more, and
    // a's old token no longer opens one. The new token's holder gets one.
    auto handled = [&](testsupport::UdpClient& client) {
        // The relay answers this only after everything the client sent before.
        client.sendTo(relay, frame::encode(frame::Frame{frame::TypeStun, a.raw, {}, {}}));
        // Any datagram that was forwarded to this client earlier would be read here in place of
        // the answer, and its type would give it away. Each call thus also proves that nothing
        // else had arrived.
        auto got = client.receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(frame::parse(*got)->Type, frame::TypeStunResp) << "an unexpected datagram came first";
    };
    // The relay is a new process, so both sessions have to be opened again; the stored tokens
    // still do that.
    ua.sendTo(relay, session(a));
    ub.sendTo(relay, session(b));
    handled(ua);
    handled(ub);
    // First shows that forwarding works after the restart, so the silence checked below is due to
    // the lost token. The old frame can be reused because both IDs survived.
    ub.sendTo(relay, ba);
    EXPECT_EQ(ua.receive(), ba);

    // No token is sent along, so the same public key keeps its node ID but gets a new token, and
    // the old one stops counting.
    NodeInfo taken = registerNode(1, "alpha");
    EXPECT_EQ(taken.id, a.id);
    EXPECT_NE(taken.token, a.token);
    // Data is tried in both directions, then the old token is offered again and more data follows,
    // which shows that the offer opened nothing.
    ub.sendTo(relay, data(b, a, "to the old token"));
    ua.sendTo(relay, data(a, b, "from the old token"));
    ua.sendTo(relay, session(a));
    ub.sendTo(relay, data(b, a, "to the old token, after its session frame"));
    // Checking b first makes sure that the relay has dealt with b's last datagram before a's query
    // goes out. If it had been forwarded, it would be ahead of the answer in a's socket.
    handled(ub);
    handled(ua);
    testsupport::UdpClient thief;
    thief.sendTo(relay, session(taken));
    handled(thief);
    auto toThief = data(b, a, "to the new token");
    ub.sendTo(relay, toThief);
    // Data for a's ID now goes to the socket that showed the new token, and the next check makes
    // sure that the old socket gets no copy.
    EXPECT_EQ(thief.receive(), toThief);
    handled(ua);
    // This local endpoint was last posted before the restart, so finding it shows that endpoints
    // are stored as well.
    auto kept = testsupport::httpRequest(httpPort, "GET", "/v1/netmap?node=" + b.id, "",
                                         "Authorization: Bearer " + b.token + "\r\n");
    EXPECT_NE(kept.body.find("\"local\":[\"10.0.0.5:41641\"]"), std::string::npos) << kept.body;
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0);
}

// Under --relay-auth proof the relay takes a node's proof, checked against
// the token the store holds and the server's clock, and refuses the token
// itself.
TEST_F(Serve, RelaySessionsByProofAlone) {
    auto p = start({"--relay-auth", "proof"});
    // Each node owns its socket here, so the helpers below take nodes by reference and the loops
    // use pointers.
    struct NodeInfo {
        std::string id, token;
        frame::ID raw{};
        testsupport::UdpClient udp;
    };
    NodeInfo a, b;
    for (auto [n, node] : {std::pair{1, &a}, std::pair{2, &b}}) {
        auto r = testsupport::httpRequest(httpPort, "POST", "/v1/register",
                                          R"({"authKey":")" + joinKey + R"(","publicKey":")" + publicKeyFor(n) +
                                              R"(","hostname":"n)" + std::to_string(n) + "\"}");
        ASSERT_EQ(r.status, 200) << r.raw;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.body, m, std::regex(R"re("nodeId":"([0-9a-f]+)","token":"([0-9a-f]+)")re")));
        node->id = m[1];
        node->token = m[2];
        node->raw = *frame::parseID(node->id);
    }
    const ipv4::Endpoint relay{0x7f000001u, relayPort};
    // Whether data from a reaches b: the relay handles datagrams in order, so
    // what b gets first is either the data or the answer to its own later
    // address query.
    auto forwardedToB = [&](const std::string& text) {
        auto data = frame::encode(frame::Frame{frame::TypeData, a.raw, b.raw, {text.begin(), text.end()}});
        a.udp.sendTo(relay, data);
        b.udp.sendTo(relay, frame::encode(frame::Frame{frame::TypeStun, b.raw, {}, {}}));
        // If nothing arrives in time, first is empty and the result is false as well. After a true
        // result the answer to b's query is still unread, and another call would read that first
        // and wrongly return false.
        auto first = b.udp.receive();
        return first == data;
    };
    auto sendSession = [&](NodeInfo& n, std::vector<std::uint8_t> payload) {
        n.udp.sendTo(relay, frame::encode(frame::Frame{frame::TypeSession, n.raw, {}, std::move(payload)}));
    };
    // The token is passed apart from the node, so that a proof can join one node's ID with another
    // node's token. The time is the wall clock in milliseconds, because the server compares it
    // with its own clock.
    auto proofNow = [](const NodeInfo& n, std::string_view token) {
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        return *frame::sessionProofPayload(n.raw, token, static_cast<std::uint64_t>(now.count()), 1);
    };

    // Both nodes send their valid tokens, which would open sessions in the default mode, so only
    // the mode can be the reason for the refusal.
    for (NodeInfo* n : {&a, &b}) sendSession(*n, {n->token.begin(), n->token.end()});
    EXPECT_FALSE(forwardedToB("token sessions")) << "a token opened a session";

    sendSession(a, proofNow(a, b.token));  // b's token does not prove a
    // b's proof is right, so a's missing session is the only thing that can keep the data from
    // arriving.
    sendSession(b, proofNow(b, b.token));
    EXPECT_FALSE(forwardedToB("a proved with another token")) << "a proof with the wrong token opened a session";

    // b's session from above still stands; a's correct proof is the one piece that was missing.
    sendSession(a, proofNow(a, a.token));
    EXPECT_TRUE(forwardedToB("proof sessions"));
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0);
}

}  // namespace
