// The node and key commands, against a running server and against a data
// directory that no server uses.
#include "support/server_fixture.h"
#include "frame/frame.h"
#include "ipv4/ipv4.h"
#include "control/answer.h"
#include "support/http_client.h"
#include "support/keys.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_client.h"
#include "support/state_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::publicKeyFor;
using testsupport::readAll;
using testsupport::TempDir;

// What a registration reply gave a test. The token goes into HTTP requests and into session
// frames, so one value can act for the node on both paths; an empty NodeInfo means registerNode
// has already recorded a failure.
struct NodeInfo {
    std::string id, token, address;
    // The parsed form of id, because relay frames take a frame::ID while the HTTP queries and
    // state.json checks use the hex text.
    frame::ID raw{};
};

class NodeCommands : public ::testing::Test {
protected:
    void SetUp() override { servetest::ensureRange(dir.path()); }

    // Can be called again after stop() or a kill: the directory stays the same, so the new server
    // picks up the nodes and keys the last one saved. An ASSERT here leaves only this helper, not
    // the calling test.
    void start(std::vector<std::string> extra = {}) {
        server = servetest::startServer(dir.path(), std::move(extra));
        // Any HTTP status will do, a refusal included; only a status of 0 fails, and then the
        // server's error output is shown.
        ASSERT_NE(testsupport::httpRequest(server.httpPort, "GET", "/v1/network").status, 0) << server.process->err();
    }
    void stop() {
        // SIGINT asks for an orderly shutdown, and an exit status other than 0 fails the test. The
        // crash test uses SIGKILL instead and does not call this for that server.
        server.process->signal(SIGINT);
        ASSERT_EQ(server.process->wait(), 0);
    }

    // Runs a node or key command on the test's data directory.
    testsupport::RunResult command(std::vector<std::string> args) {
        // The flag goes right after the two command words, so args needs at least two elements. It
        // also stays ahead of a "--" in args: nodes remove -- ID becomes nodes remove --data DIR
        // -- ID.
        args.insert(args.begin() + 2, {"--data", dir.path()});
        return testsupport::run(TARNWICK_SERVER_BIN, args);
    }

    // Gives back the reply unchecked so that tests can expect a 401 as well as a 200. The key and
    // host name are pasted into the JSON unescaped, so they must hold no quotes, backslashes or
    // control characters.
    HttpReply registerWith(const std::string& key, int n, const std::string& host = "h") {
        return testsupport::httpRequest(server.httpPort, "POST", "/v1/register",
                                        R"({"authKey":")" + key + R"(","publicKey":")" + publicKeyFor(n) +
                                            R"(","hostname":")" + host + "\"}");
    }
    // Registers with the key the running server reported at its start; after a key rotation use
    // registerWith and the new key. The checks are EXPECT and ADD_FAILURE because ASSERT works
    // only in functions that return void.
    NodeInfo registerNode(int n, const std::string& host = "h") {
        HttpReply r = registerWith(server.joinKey, n, host);
        EXPECT_EQ(r.status, 200) << r.raw;
        std::smatch m;
        // The pattern needs the three fields side by side and in this order, so a reordered reply
        // fails here even if its values are right.
        if (!std::regex_search(r.body, m,
                               std::regex(R"re("nodeId":"([0-9a-f]{32})","token":"([0-9a-f]{64})","address":"([0-9.]+)")re"))) {
            ADD_FAILURE() << r.body;
            return {};
        }
        // The match guarantees 32 lower-case hex digits in m[1], which is why the parsed ID is
        // dereferenced without a check.
        return {m[1], m[2], m[3], *frame::parseID(std::string(m[1]))};
    }
    // A 200 shows that the node is still known and a 401 that it is gone. An accepted request also
    // renews the node's last-seen time, so where this is called matters in the ephemeral and prune
    // tests.
    HttpReply netmap(const NodeInfo& n) {
        return testsupport::httpRequest(server.httpPort, "GET", "/v1/netmap?node=" + n.id, "",
                                        "Authorization: Bearer " + n.token + "\r\n");
    }
    // Posts an empty object, enough to see on a second route whether the node's token is still
    // accepted.
    HttpReply endpoints(const NodeInfo& n) {
        return testsupport::httpRequest(server.httpPort, "POST", "/v1/endpoints?node=" + n.id, "{}",
                                        "Authorization: Bearer " + n.token + "\r\n");
    }

    // Relay frames, and a check that the relay has handled everything a
    // client sent before: its address query is answered after all of it.
    ipv4::Endpoint relay() const { return {0x7f000001u, server.relayPort}; }
    // Does not tell whether the relay accepted the session, only that it has dealt with the frame.
    // The removal test depends on this, as it calls it for a node that must be refused.
    void openSession(testsupport::UdpClient& client, const NodeInfo& n) {
        client.sendTo(relay(), frame::encode({frame::TypeSession, n.raw, {}, {n.token.begin(), n.token.end()}}));
        settle(client);
    }
    // Call it only when no forwarded data should be waiting on this client: the next datagram must
    // be the answer to the query, and a data frame ahead of it fails the check.
    void settle(testsupport::UdpClient& client) {
        client.sendTo(relay(), frame::encode({frame::TypeStun, {}, {}, {}}));
        auto answer = client.receive();
        ASSERT_TRUE(answer);
        ASSERT_EQ(frame::parse(*answer)->Type, frame::TypeStunResp) << "an unexpected datagram came first";
    }
    // Serves both as the datagram to send and as the one to expect, since the relay passes data
    // frames on unchanged.
    static std::vector<std::uint8_t> data(const NodeInfo& from, const NodeInfo& to) {
        return frame::encode({frame::TypeData, from.raw, to.raw, {'x'}});
    }

    // Declared before server so that it is destroyed after it: members go in reverse order, and
    // the server handle is given up before its directory.
    TempDir dir;
    servetest::RunningServer server;
};

// Follows one removed node through each place that knew it: the HTTP routes, the relay, another
// node's map, the state file and the address pool.
TEST_F(NodeCommands, RemoveWhileServingTakesEffectEverywhereAtOnce) {
    start();
    NodeInfo a = registerNode(1, "alpha"), b = registerNode(2, "beta"), c = registerNode(3, "gamma");
    testsupport::UdpClient ua, ub;
    openSession(ua, a);
    openSession(ub, b);
    ua.sendTo(relay(), data(a, b));
    // Shows that data does flow before the removal; without this, the silence checked later would
    // prove nothing.
    ASSERT_EQ(ub.receive(), data(a, b));

    auto removed = command({"nodes", "remove", b.id});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed " + b.id + "\n");

    // The token is refused on both routes straight after the command returns, with no wait in
    // between, so the removal must be complete by then.
    EXPECT_EQ(netmap(b).status, 401);
    EXPECT_EQ(endpoints(b).status, 401);
    // Its session is gone and it cannot open a new one: data to it and from
    // it is dropped.
    openSession(ub, b);
    ua.sendTo(relay(), data(a, b));
    ub.sendTo(relay(), data(b, a));
    // Both clients settle before the silence is checked, so both data frames have been handled by
    // then and a missing datagram is not just a late one.
    settle(ua);
    settle(ub);
    EXPECT_FALSE(ub.receive(200ms));
    EXPECT_FALSE(ua.receive(200ms));

    HttpReply mapA = netmap(a);
    EXPECT_EQ(mapA.status, 200);
    EXPECT_EQ(mapA.body.find(b.id), std::string::npos) << mapA.body;
    EXPECT_NE(mapA.body.find(c.id), std::string::npos);
    // The server is still running here, so the removal has to reach the file at once and not only
    // at shutdown.
    EXPECT_EQ(readAll(dir / "state.json").find(b.id), std::string::npos);

    // The freed address is the lowest one available, so node 4 gets 100.64.0.2. Key 2 then comes
    // back as a new node with a new ID, and with .1, .2 and .3 taken it gets 100.64.0.4.
    EXPECT_EQ(registerNode(4).address, b.address);
    NodeInfo back = registerNode(2, "beta");
    EXPECT_NE(back.id, b.id);
    EXPECT_EQ(back.address, "100.64.0.4");
    stop();
}

// A node that an ephemeral key admitted goes once it is unseen for
// --ephemeral-after, as an operator's removal would take it; one that keeps
// asking stays, and so does a node of the network's key however long unseen.
TEST_F(NodeCommands, EphemeralNodesGoOnceUnseen) {
    start({"--ephemeral-after", "2s"});
    auto key = command({"key", "create", "--reusable", "--ephemeral"});
    ASSERT_EQ(key.status, 0) << key.err;
    // The command prints the secret and a newline; the newline must go before the secret is put
    // into JSON.
    const std::string secret = key.out.substr(0, key.out.size() - 1);
    // Like registerNode but with the ephemeral key. It leaves address empty, as this test checks
    // addresses through the node list instead.
    auto joinEphemeral = [&](int n) {
        HttpReply r = registerWith(secret, n);
        EXPECT_EQ(r.status, 200) << r.raw;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.body, m, std::regex(R"re("nodeId":"([0-9a-f]{32})","token":"([0-9a-f]{64})")re")));
        return NodeInfo{m[1], m[2], "", *frame::parseID(std::string(m[1]))};
    };
    NodeInfo steady = registerNode(1, "steady");
    NodeInfo gone = joinEphemeral(2), busy = joinEphemeral(3);
    testsupport::UdpClient us, ug;
    openSession(us, steady);
    openSession(ug, gone);
    us.sendTo(relay(), data(steady, gone));
    ASSERT_EQ(ug.receive(), data(steady, gone));

    // The busy node asks twice a second; the other says nothing more.
    const auto until = std::chrono::steady_clock::now() + 6s;
    // Six seconds are three times the 2s limit, which leaves room for the server to notice the
    // expiry. The 500ms pause keeps busy well inside the limit.
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(netmap(busy).status, 200);
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(netmap(gone).status, 401);
    // This is steady's first request since it registered, so it has been silent for longer than
    // the limit too; the key it joined with makes the difference.
    EXPECT_EQ(netmap(steady).status, 200);
    const std::string list = command({"nodes", "list"}).out;
    EXPECT_EQ(list.find(gone.id), std::string::npos) << list;
    EXPECT_NE(list.find(busy.id + "  100.64.0.3"), std::string::npos) << list;
    EXPECT_EQ(readAll(dir / "state.json").find(gone.id), std::string::npos);
    // Its relay session ended with it.
    us.sendTo(relay(), data(steady, gone));
    // Once us has its answer, the data frame sent before it has been handled, so the wait on ug
    // tests a drop and not a delay.
    settle(us);
    EXPECT_FALSE(ug.receive(200ms));
    const std::string events = testsupport::run(TARNWICK_SERVER_BIN, {"events", "--data", dir.path()}).out;
    EXPECT_NE(events.find("event=node.removed node=" + gone.id + " by=ephemeral"), std::string::npos) << events;
    EXPECT_EQ(events.find("event=node.removed node=" + busy.id), std::string::npos) << events;
    stop();
}

// prune removes the nodes unseen for its duration and prints them; a dry run
// only prints them. The last-seen times it judges by survive a restart.
TEST_F(NodeCommands, PruneRemovesNodesUnseenForItsDuration) {
    // The times move on every second with this setting.
    start({"--ephemeral-after", "4s"});
    // Both join with the network's key, so the 4s limit does not remove them; only prune can.
    NodeInfo kept = registerNode(1, "kept"), idle = registerNode(2, "idle");
    std::this_thread::sleep_for(3s);
    // Sets the two apart: idle was last seen about 3s ago and kept just now. Against a limit of 2s
    // only idle counts as unseen, provided that the restart takes less than 2s.
    ASSERT_EQ(netmap(kept).status, 200);
    stop();
    start({"--ephemeral-after", "4s"});

    auto dry = command({"nodes", "prune", "--unseen", "2s", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(std::regex_match(dry.out, std::regex("would remove " + idle.id + " 100\\.64\\.0\\.2 idle last seen \\S+Z\n")))
        << dry.out;
    EXPECT_EQ(netmap(idle).status, 200) << "a dry run removed it";

    // The dry run's request was idle's last: two more seconds make it unseen.
    std::this_thread::sleep_for(3s);
    // Renews kept just before the real prune, since the 3s sleep alone would have made it unseen
    // as well.
    ASSERT_EQ(netmap(kept).status, 200);
    auto pruned = command({"nodes", "prune", "--unseen", "2s"});
    EXPECT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_TRUE(std::regex_match(pruned.out, std::regex("removed " + idle.id + " 100\\.64\\.0\\.2 idle last seen \\S+Z\n")))
        << pruned.out;
    EXPECT_EQ(netmap(idle).status, 401);
    EXPECT_EQ(netmap(kept).status, 200);
    EXPECT_NE(testsupport::run(TARNWICK_SERVER_BIN, {"events", "--data", dir.path()}).out.find("event=node.removed node=" + idle.id + " by=prune"), std::string::npos);
    stop();

    // The server is stopped by now, and each call is refused for its arguments alone: no --unseen,
    // a value that is no duration, and one argument too many.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"nodes", "prune"}, "usage: tarnwick-server nodes prune [--data DIR] --unseen DURATION [--dry-run]\n"},
             {{"nodes", "prune", "--unseen", "soon"}, "--unseen takes a duration such as 30m, 12h or 7d, not \"soon\"\n"},
             {{"nodes", "prune", "--unseen", "1d", "extra"},
              "usage: tarnwick-server nodes prune [--data DIR] --unseen DURATION [--dry-run]\n"},
         }) {
        auto r = command(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(NodeCommands, RemoveWhileStoppedAndIDsThatNameNoNode) {
    start();
    NodeInfo a = registerNode(1), b = registerNode(2);
    stop();
    // An orderly stop takes the control socket away, so the commands that follow work on the
    // directory itself.
    EXPECT_FALSE(std::filesystem::exists(dir / "control.sock"));

    const std::string upper = testsupport::upperCase(b.id);
    const std::string before = readAll(dir / "state.json");
    // An ID must match exactly: upper case, an unknown ID and one cut to 31 digits all fail. The
    // last case sends "--" twice, where the first ends the flags and the second is taken as the
    // ID.
    for (const std::string& id : {upper, std::string(32, '0'), b.id.substr(1), std::string("--")}) {
        auto r = command({"nodes", "remove", "--", id});
        EXPECT_EQ(r.status, 1) << id;
        EXPECT_EQ(r.err, "no node ID " + id + "\n");
        EXPECT_EQ(r.out, "");
    }
    // A failed removal leaves the file as it was, byte for byte.
    EXPECT_EQ(readAll(dir / "state.json"), before);

    auto removed = command({"nodes", "remove", b.id});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(readAll(dir / "state.json").find(b.id), std::string::npos);
    EXPECT_EQ(command({"nodes", "remove", b.id}).err, "no node ID " + b.id + "\n");

    start();
    EXPECT_EQ(netmap(b).status, 401);
    EXPECT_EQ(netmap(a).status, 200);
    // The address freed while no server ran is given out again after the start, so the offline
    // removal also frees the address and not just the ID.
    EXPECT_EQ(registerNode(3).address, b.address);
    stop();
}

TEST_F(NodeCommands, ListWhileServingAndWhileStopped) {
    start();
    // The é takes two bytes in UTF-8 but one column on screen, which tests how the table pads its
    // cells.
    NodeInfo a = registerNode(1, "alpha"), b = registerNode(2, "b\xc3\xa9ta");
    ASSERT_EQ(testsupport::httpRequest(server.httpPort, "POST", "/v1/endpoints?node=" + a.id,
                                       R"({"public":"203.0.113.5:41641","local":["10.0.0.5:1","10.0.0.6:2"]})",
                                       "Authorization: Bearer " + a.token + "\r\n")
                  .status,
              204);
    testsupport::UdpClient ua;
    // Only a opens a relay session, so the two nodes must differ in the relay field.
    openSession(ua, a);

    const std::string time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ";
    auto json = command({"nodes", "list", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    // Matches the whole output, which fixes the field order and the closing newline. Node b
    // reported no endpoints and shows an empty string and an empty array, not missing fields.
    EXPECT_TRUE(std::regex_match(
        json.out, std::regex("\\[\\{\"id\":\"" + a.id +
                             "\",\"hostname\":\"alpha\",\"address\":\"100\\.64\\.0\\.1\",\"public\":\"203\\.0\\.113\\.5:41641\","
                             "\"local\":\\[\"10\\.0\\.0\\.5:1\",\"10\\.0\\.0\\.6:2\"\\],\"lastSeen\":\"" + time +
                             "\",\"relay\":true,\"joinKey\":\"network\",\"ephemeral\":false\\},\\{\"id\":\"" + b.id +
                             "\",\"hostname\":\"b\xc3\xa9ta\",\"address\":\"100\\.64\\.0\\.2\",\"public\":\"\",\"local\":\\[\\],"
                             "\"lastSeen\":\"" + time + "\",\"relay\":false,\"joinKey\":\"network\",\"ephemeral\":false\\}\\]\n")))
        << json.out;

    auto table = command({"nodes", "list"});
    EXPECT_EQ(table.status, 0) << table.err;
    // Columns are padded by characters, not bytes: "alpha" is 5 and 5 spaces, "béta" is 4 and 6,
    // both 10 wide. An unreported public endpoint becomes "-", and the local endpoints are only
    // counted.
    EXPECT_TRUE(std::regex_match(
        table.out,
        std::regex("ID {32}ADDRESS     HOSTNAME  PUBLIC             LOCAL  LAST SEEN             RELAY  KEY      EPHEMERAL\n" + a.id +
                   "  100\\.64\\.0\\.1  alpha     203\\.0\\.113\\.5:41641  2      " + time + "  yes    network  no\n" + b.id +
                   "  100\\.64\\.0\\.2  b\xc3\xa9ta      -                  0      " + time + "  no     network  no\n")))
        << table.out;
    stop();

    // Without a server there are no sessions; when each node was last seen
    // is kept in the state.
    json = command({"nodes", "list", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(std::regex_search(json.out, std::regex("\"lastSeen\":\"" + time + "\",\"relay\":false,\"joinKey\":\"network\","
                                                       "\"ephemeral\":false\\},\\{\"id\":\"" + b.id)))
        << json.out;
    table = command({"nodes", "list"});
    // Compared with the table above only a's RELAY cell changes, so the endpoints it reported were
    // saved as well.
    EXPECT_TRUE(std::regex_match(
        table.out,
        std::regex("ID {32}ADDRESS     HOSTNAME  PUBLIC             LOCAL  LAST SEEN             RELAY  KEY      EPHEMERAL\n" + a.id +
                   "  100\\.64\\.0\\.1  alpha     203\\.0\\.113\\.5:41641  2      " + time + "  no     network  no\n" + b.id +
                   "  100\\.64\\.0\\.2  b\xc3\xa9ta      -                  0      " + time + "  no     network  no\n")))
        << table.out;

    TempDir empty;
    // Calls the program directly because command() would add the fixture's own directory. A
    // directory without any state gives an empty array, not an error.
    auto none = testsupport::run(TARNWICK_SERVER_BIN, {"nodes", "list", "--data", empty.path(), "--json"});
    EXPECT_EQ(none.out, "[]\n");
}

// A node chooses its own host name: one with a C1 control (U+009B starts a
// terminal command) or a right-to-left override (U+202E) is shown escaped in
// the table and written as \u escapes in JSON, which still decodes to the
// name as stored.
TEST_F(NodeCommands, HostNamesThatWouldSteerATerminalAreShownEscaped) {
    start();
    // The first literal is split because a hex escape takes every hex digit that follows: "\x9b2J"
    // would read the 2 as part of the escape.
    const std::string csi = "evil\xc2\x9b" "2J", rlo = "abc\xe2\x80\xae" "gpj.exe";
    NodeInfo a = registerNode(1, csi), b = registerNode(2, rlo);
    auto table = command({"nodes", "list"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(a.id + "  100.64.0.1  evil\\u009b2J   "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(b.id + "  100.64.0.2  abc\\u202egpj.exe"), std::string::npos) << table.out;

    auto json = command({"nodes", "list", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find(R"("hostname":"evil\u009b2J")"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("hostname":"abc\u202egpj.exe")"), std::string::npos) << json.out;
    for (const std::string& out : {table.out, json.out}) {
        EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
        EXPECT_EQ(out.find("\xe2\x80\xae"), std::string::npos);
    }
    // The command prints a bare array, so it is wrapped in an object with a nodes field before
    // parseAnswer reads it.
    auto decoded = control::parseAnswer("{\"nodes\":" + json.out + "}");
    ASSERT_TRUE(decoded.ok()) << json.out;
    ASSERT_EQ(decoded->nodes.size(), 2u);
    EXPECT_EQ(decoded->nodes[0].hostname, csi);
    EXPECT_EQ(decoded->nodes[1].hostname, rlo);
    stop();
}

TEST_F(NodeCommands, RotatedKeyIsInForceAtOnceAndRegisteredNodesStay) {
    start();
    NodeInfo a = registerNode(1);
    const std::string old = server.joinKey;
    EXPECT_EQ(command({"key", "show"}).out, old + "\n");

    auto rotated = command({"key", "rotate"});
    EXPECT_EQ(rotated.status, 0) << rotated.err;
    EXPECT_EQ(rotated.err, "");
    ASSERT_TRUE(std::regex_match(rotated.out, std::regex("[0-9a-f]{64}\n"))) << rotated.out;
    const std::string key = rotated.out.substr(0, 64);
    // The old key is refused without a restart. The same public key then registers with the new
    // one, so the refused attempt left nothing in its way.
    EXPECT_EQ(registerWith(old, 2).status, 401);
    EXPECT_EQ(registerWith(key, 2).status, 200);
    // A node's token does not depend on the key it joined with, so rotation leaves it valid.
    EXPECT_EQ(netmap(a).status, 200);
    EXPECT_EQ(command({"key", "show"}).out, key + "\n");
    stop();

    // A key from the command line is replaced all the same, with a warning.
    start({"--auth-key", "operator-key"});
    auto warned = command({"key", "rotate"});
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("warning: "), std::string::npos);
    EXPECT_NE(warned.err.find("--auth-key, --auth-key-file or TARNWICK_AUTH_KEY"), std::string::npos);
    const std::string fresh = warned.out.substr(0, 64);
    EXPECT_EQ(registerWith("operator-key", 3).status, 401);
    EXPECT_EQ(registerWith(fresh, 3).status, 200);
    stop();

    // Without a server the rotation is saved for the next start.
    auto offline = command({"key", "rotate"});
    EXPECT_EQ(offline.status, 0) << offline.err;
    start();
    // Started without --auth-key, so the server has to take the key from the directory. The
    // newline is added because offline.out still has its own.
    EXPECT_EQ(server.joinKey + "\n", offline.out);
    stop();
}

TEST_F(NodeCommands, AControlSocketLeftByACrashIsReplaced) {
    start();
    NodeInfo a = registerNode(1);
    server.process->signal(SIGKILL);
    // The exit status is ignored, as a killed process does not end with 0.
    server.process->wait();
    ASSERT_TRUE(std::filesystem::exists(dir / "control.sock"));

    // The socket file exists but nobody listens on it; the command must still succeed by reading
    // the saved state.
    auto offline = command({"nodes", "list", "--json"});
    EXPECT_EQ(offline.status, 0) << offline.err;
    EXPECT_NE(offline.out.find("\"relay\":false"), std::string::npos) << offline.out;

    start();
    testsupport::UdpClient ua;
    // Uses the token from before the kill, so this also shows that the registration was on disk
    // without an orderly stop.
    openSession(ua, a);
    auto live = command({"nodes", "list", "--json"});
    EXPECT_EQ(live.status, 0) << live.err;
    // Only a running server knows of sessions, so "relay":true proves that the command reached it
    // through the new socket.
    EXPECT_NE(live.out.find("\"relay\":true"), std::string::npos) << "not answered by the server: " << live.out;
    stop();
}

}  // namespace
