// Join keys of their own and the network's key switched off, through the
// commands and a running server.
#include "support/http_client.h"
#include "support/keys.h"
#include "support/process.h"
#include "support/server_fixture.h"
#include "support/state_dir.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::publicKeyFor;
using testsupport::readAll;
using testsupport::TempDir;

// The answer a refused key gets, byte for byte. The newline is an ordinary literal joined to the
// raw string, where \n would stand for two characters.
const std::string WrongKeyBody = R"({"error":"invalid auth key"})" "\n";

// Each test has its own data directory and starts the server itself, so commands can also run on
// the directory with no server. Server output reaches `seen` only through stop or kill, which both
// reset the process; a test that searches `seen` must call one of them first.
class JoinKeyCommands : public ::testing::Test {
protected:
    void SetUp() override { servetest::ensureRange(dir.path()); }
    void TearDown() override {
        // The process is null when the test never started a server or ended it itself; a server
        // still running must exit with status 0 on SIGINT.
        if (server.process) stop();
    }

    void start() {
        server = servetest::startServer(dir.path());
        ASSERT_NE(testsupport::httpRequest(server.httpPort, "GET", "/v1/network").status, 0) << server.process->err();
    }
    void stop() {
        server.process->signal(SIGINT);
        EXPECT_EQ(server.process->wait(), 0);
        // Read after the wait, so that output written during the shutdown is included, and before
        // the reset that drops the process.
        seen += server.process->out() + server.process->err();
        server.process.reset();
    }
    void kill() {
        // SIGKILL leaves the server no chance to save on its way out, so the next start finds only
        // what was already on disk. The exit status is not checked, as the process does not end by
        // itself.
        server.process->signal(SIGKILL);
        server.process->wait();
        seen += server.process->out() + server.process->err();
        server.process.reset();
    }

    // Runs a key or node command on the test's data directory; every output
    // but key create's is kept in `seen`.
    testsupport::RunResult command(std::vector<std::string> args) {
        // The output of key create holds the secret by design and would spoil the search of `seen`
        // for leaks.
        const bool creates = args.size() > 1 && args[0] == "key" && args[1] == "create";
        // The data directory goes right after the two command words, so key list --json runs as
        // key list --data <dir> --json. Callers must pass at least those two words.
        args.insert(args.begin() + 2, {"--data", dir.path()});
        testsupport::RunResult r = testsupport::run(TARNWICK_SERVER_BIN, args);
        if (!creates) seen += r.out + r.err;
        return r;
    }
    // key create with the flags given; the secret it prints.
    std::string create(std::vector<std::string> flags = {}) {
        flags.insert(flags.begin(), {"key", "create"});
        auto r = command(flags);
        EXPECT_EQ(r.status, 0) << r.err;
        // The whole output has to match: 3 characters of prefix, 64 digits and a newline, 68 in
        // all. The return below drops the newline and gives 67.
        EXPECT_TRUE(std::regex_match(r.out, std::regex("tk-[0-9a-f]{64}\n"))) << r.out;
        return r.out.substr(0, r.out.size() - 1);
    }
    HttpReply registerWith(const std::string& key, int n) {
        // The key is put into the JSON unescaped, so it must not hold quotes or backslashes. The
        // number picks the public key, so a new node needs a new number.
        return testsupport::httpRequest(server.httpPort, "POST", "/v1/register",
                                        R"({"authKey":")" + key + R"(","publicKey":")" + publicKeyFor(n) +
                                            R"(","hostname":"h"})");
    }

    TempDir dir;
    servetest::RunningServer server;
    std::string seen;  // what the server and the commands wrote
};

// A key created without flags is good for one use. The racing requests show that checking and
// spending it are one step, and the kill shows that the use was on disk by then.
TEST_F(JoinKeyCommands, AOneUseKeyAdmitsOneOfEightRacingNodesAndIsStillSpentAfterAKill) {
    start();
    const std::string secret = create();
    std::vector<int> statuses(8);
    std::vector<std::thread> racers;
    // Each thread writes only its own element of a vector that is already full size, so no lock is
    // needed. The counter is copied because the loop moves on; the joins come before the results
    // are read.
    for (int n = 0; n < 8; ++n) racers.emplace_back([&, n] { statuses[n] = registerWith(secret, n + 1).status; });
    for (auto& t : racers) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    // One and seven make eight, so no request failed in some other way.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 7);
    kill();

    start();
    // Number 9 was not among the racers' 1 to 8, so the refusal is about the key and not about a
    // node seen before.
    HttpReply again = registerWith(secret, 9);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.body, WrongKeyBody);
    auto list = command({"key", "list", "--json"});
    EXPECT_NE(list.out.find(R"("usesLeft":0,"admitted":1,"ephemeral":false,"state":"spent")"), std::string::npos)
        << list.out;
}

TEST_F(JoinKeyCommands, ExpiredRevokedAndSpentKeysGetTheAnswerOfAWrongKey) {
    start();
    const std::string three = create({"--uses", "3", "--note", "rack 4"});
    const std::string expiring = create({"--expires", "1s"});
    const std::string revoked = create({"--reusable"});
    auto ids = command({"key", "list", "--json"});
    std::smatch m;
    const std::string listed = ids.out;
    // The leading .* is greedy, so the match takes the last id on the line. That is the key in
    // `revoked` as long as it is created last and the listing puts the newest last. The match
    // points into `listed`, which must outlive it.
    ASSERT_TRUE(std::regex_search(listed, m, std::regex(R"re(.*"id":"([0-9a-f]{16})")re")));
    auto revoke = command({"key", "revoke", m[1]});
    EXPECT_EQ(revoke.status, 0) << revoke.err;
    EXPECT_EQ(revoke.out, "revoked " + std::string(m[1]) + "\n");

    for (int n = 1; n <= 3; ++n) EXPECT_EQ(registerWith(three, n).status, 200);
    // Takes the one-second key past its expiry.
    std::this_thread::sleep_for(1100ms);
    for (const std::string& refused : {three, expiring, revoked, std::string("tk-") + std::string(64, '0')}) {
        HttpReply r = registerWith(refused, 10);
        EXPECT_EQ(r.status, 401) << refused;
        EXPECT_EQ(r.body, WrongKeyBody) << refused;
    }
    auto table = command({"key", "list"});
    EXPECT_EQ(table.status, 0) << table.err;
    // The columns before the state are uses left, nodes admitted and ephemeral. The three-use key
    // shows 0 and 3, the expired one still has its 1 use and admitted 0. A dot does not match a
    // newline, so each pattern stays within one row.
    EXPECT_TRUE(std::regex_search(table.out, std::regex(R"(rack 4 .* 0 +3 +no +spent\n)"))) << table.out;
    EXPECT_TRUE(std::regex_search(table.out, std::regex(R"( 1 +0 +no +expired\n)"))) << table.out;
    EXPECT_TRUE(std::regex_search(table.out, std::regex(R"( never +unlimited +0 +no +revoked\n)"))) << table.out;
}

// Disabling closes only the network's key: a key created on its own still admits a node, and
// rotating brings the network's key back while the server runs.
TEST_F(JoinKeyCommands, ADisabledNetworkKeyAdmitsNobodyUntilRotated) {
    start();
    const std::string own = create();
    auto disable = command({"key", "disable"});
    EXPECT_EQ(disable.status, 0) << disable.err;
    HttpReply r = registerWith(server.joinKey, 1);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, WrongKeyBody);
    EXPECT_EQ(registerWith(own, 2).status, 200);
    auto show = command({"key", "show"});
    EXPECT_EQ(show.status, 1);
    // With nothing on standard output, a script that captures the key cannot take the message for
    // one.
    EXPECT_EQ(show.out, "");
    EXPECT_NE(show.err.find("disabled"), std::string::npos) << show.err;

    // Still so after a restart with the same key.
    stop();
    start();
    EXPECT_EQ(registerWith(server.joinKey, 1).status, 401);
    auto rotate = command({"key", "rotate"});
    ASSERT_EQ(rotate.status, 0) << rotate.err;
    // Rotate prints the new key and a newline, which is cut off before use.
    EXPECT_EQ(registerWith(rotate.out.substr(0, rotate.out.size() - 1), 1).status, 200);
}

TEST_F(JoinKeyCommands, BadCreationFlagsAreRefusedAndCreateNothing) {
    struct Case {
        std::vector<std::string> flags;
        std::string err;
    };
    const std::string duration = "a duration of at least 1s, such as 30s, 2m, 12h or 7d";
    // The values sit at the edges: 0 is one below the least number of uses, 500ms is under the
    // one-second minimum, 1w has a unit that is not accepted, and 257 bytes is one over the limit
    // for a note.
    const Case cases[] = {
        {{"--uses", "0"}, "invalid value \"0\" for --uses: a whole number of at least 1"},
        {{"--uses", "2x"}, "invalid value \"2x\" for --uses: a whole number of at least 1"},
        {{"--uses", "2", "--reusable"}, "--uses and --reusable exclude each other"},
        {{"--expires", "500ms"}, "invalid value \"500ms\" for --expires: " + duration},
        {{"--expires", "1w"}, "invalid value \"1w\" for --expires: " + duration},
        {{"--note", std::string(257, 'n')}, "the note is longer than 256 bytes"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"key", "create"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        // Goes through command and not create, which expects success and a printed secret.
        auto r = command(args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err + "\n");
    }
    // Has to run before the successful create below, while an empty list still proves that no
    // refused command saved a key.
    EXPECT_EQ(command({"key", "list", "--json"}).out, "[]\n");
    create({"--expires", "7d"});
    const std::string listed = command({"key", "list", "--json"}).out;
    EXPECT_TRUE(std::regex_search(listed, std::regex(R"re("expires":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")re"))) << listed;
}

// The secret is given by key create once and never again: not by the
// listings, the server's output, the state file, nor after a restart.
TEST_F(JoinKeyCommands, TheSecretAppearsOnlyInTheCreatingCommandsOutput) {
    const std::string offline = create({"--reusable", "--ephemeral"});  // saved without a server
    start();
    // The create helper expects the bare secret, so the JSON form is run directly; command still
    // keeps its output out of `seen`.
    auto json = command({"key", "create", "--json", "--note", "ci"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(json.out, m, std::regex(R"re("secret":"(tk-[0-9a-f]{64})")re"))) << json.out;
    const std::string online = m[1];
    EXPECT_EQ(registerWith(offline, 1).status, 200);
    EXPECT_EQ(registerWith(online, 2).status, 200);
    // The results are not used here; the listings are run for what they add to `seen`.
    command({"key", "list"});
    command({"key", "list", "--json"});
    command({"nodes", "list", "--json"});
    // Stopping adds the server's output to `seen` and ends its writing before the state file is
    // read.
    stop();
    const std::string state = readAll(dir / "state.json");
    for (const std::string& secret : {offline, online}) {
        // Searching for the digits without their prefix also finds a secret that was written in
        // part.
        const std::string digits = secret.substr(3);
        EXPECT_EQ(seen.find(digits), std::string::npos) << secret;
        EXPECT_EQ(state.find(digits), std::string::npos) << secret;
    }
}

}  // namespace
