// The admin API of the built server through HTTP: who it lets in, what each
// route does, the events its actions make, and that its listener serves
// nothing else.
#include "support/http_client.h"
#include "support/keys.h"
#include "support/process.h"
#include "support/server_fixture.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <regex>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::publicKeyFor;
using testsupport::TempDir;

// The newline sits in an ordinary literal of its own because a raw string would keep \n as two
// characters. Bodies are compared whole, so it is part of the expected answer.
const std::string Unauthorized = R"({"error":"an admin token is required"})" "\n";

// What a node holds after registering. Both fields are empty when the answer did not have the
// expected form.
struct Node {
    std::string id, token;
};

// Searches anywhere in the text and returns the first capture group, so the pattern needs one. No
// match gives an empty string, which callers must check where the value matters later.
std::string firstMatch(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

// Googletest builds a new fixture for each test, so each has its own directory and admin token. No
// server runs until the test calls start(), which lets it choose the flags and prepare more tokens
// first.
class AdminApi : public ::testing::Test {
protected:
    void SetUp() override {
        servetest::ensureRange(dir.path());
        token = createToken("test");
    }
    // Every server still running at the end must also stop cleanly on an interrupt. A test that
    // stops its server itself has to reset the process, or this would signal and wait for it a
    // second time.
    void TearDown() override {
        if (!server.process) return;
        server.process->signal(SIGINT);
        EXPECT_EQ(server.process->wait(), 0) << server.process->err();
    }

    // Adds the admin listener to the given flags and returns once it answers. The assertion at the
    // end leaves only this function, not the test that called it.
    void start(std::vector<std::string> extra = {}) {
        // The port is picked before the launch because both the flag and the later requests need
        // its number.
        adminPort = testsupport::freeTcpPort();
        extra.insert(extra.end(), {"--admin", "127.0.0.1:" + std::to_string(adminPort)});
        server = servetest::startServer(dir.path(), std::move(extra));
        ASSERT_NE(testsupport::waitForAnswer(adminPort, "/admin/").status, 0) << server.process->err();
    }

    // Runs `admin token ...` or another command on the test's data directory.
    testsupport::RunResult command(std::vector<std::string> args) {
        // The flag goes right after the command words: "admin token create --note x" becomes
        // "admin token create --data DIR --note x", and a command of two words gets it at index 2.
        // The list must hold at least that many words.
        args.insert(args.begin() + (args[0] == "admin" ? 3 : 2), {"--data", dir.path()});
        return testsupport::run(TARNWICK_SERVER_BIN, args);
    }
    std::string createToken(const std::string& note) {
        auto r = command({"admin", "token", "create", "--note", note});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex("ta-[0-9a-f]{64}\n"))) << r.out;
        // Cuts the newline that the pattern above demands. An empty output gives an empty token:
        // size() - 1 wraps to the largest value and substr stops at the end.
        return r.out.substr(0, r.out.size() - 1);
    }
    std::string tokenID(const std::string& note) {
        auto r = command({"admin", "token", "list", "--json"});
        // The delimiter "re" is needed since the pattern itself contains )", which would end a
        // plain raw string. The note enters the pattern unescaped, so it must hold no regex
        // characters, and it must directly follow the ID in the listing.
        return firstMatch(r.out, R"re("id":"([0-9a-f]{16})","note":")re" + note + "\"");
    }

    // Three cases for the bearer: left out, the fixture's live token is sent; an empty string
    // sends no Authorization header at all; anything else is sent as it is.
    HttpReply api(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::optional<std::string>& bearer = std::nullopt) {
        const std::string credential = bearer.value_or(token);
        return testsupport::httpRequest(adminPort, method, path, body,
                                        credential.empty() ? "" : "Authorization: Bearer " + credential + "\r\n");
    }
    // Goes to the server's public HTTP port, not the admin one. The number picks both the public
    // key and the hostname, so a new number stands for a new node.
    HttpReply registerWith(const std::string& key, int n) {
        return testsupport::httpRequest(server.httpPort, "POST", "/v1/register",
                                        R"({"authKey":")" + key + R"(","publicKey":")" + publicKeyFor(n) +
                                            R"(","hostname":"node)" + std::to_string(n) + R"("})");
    }
    // Uses EXPECT because googletest's ASSERT macros work only in functions returning void. After
    // a failure the test goes on with a Node whose fields may be empty.
    Node join(const std::string& key, int n) {
        HttpReply r = registerWith(key, n);
        EXPECT_EQ(r.status, 200) << r.body;
        return {firstMatch(r.body, R"re("nodeId":"([0-9a-f]{32})")re"), firstMatch(r.body, R"re("token":"([0-9a-f]{64})")re")};
    }
    // The tests' probe for whether a node is still admitted: 200 while its token holds, 401 once
    // it has been removed.
    int netmapStatus(const Node& node) {
        return testsupport::httpRequest(server.httpPort, "GET", "/v1/netmap?node=" + node.id, "",
                                        "Authorization: Bearer " + node.token + "\r\n")
            .status;
    }

    // Declared before the server, so it is destroyed after it.
    TempDir dir;
    std::string token;
    std::uint16_t adminPort = 0;
    servetest::RunningServer server;
};

struct Route {
    const char* method;
    const char* path;
    const char* body;
};

// The order matters to the last loop of the first test, which sends these with a live token. The
// IDs are well formed but name nothing the tests create on purpose.
const Route Routes[] = {
    {"GET", "/admin/api/overview", ""},
    {"GET", "/admin/api/nodes", ""},
    {"POST", "/admin/api/nodes/remove", R"({"id":"0123456789abcdef0123456789abcdef"})"},
    {"GET", "/admin/api/keys", ""},
    {"POST", "/admin/api/keys/create", R"({"uses":1})"},
    {"POST", "/admin/api/keys/revoke", R"({"id":"0123456789abcdef"})"},
    {"POST", "/admin/api/network-key/rotate", "{}"},
    {"POST", "/admin/api/network-key/disable", "{}"},
    {"GET", "/admin/api/events", ""},
};

// Every route refuses every credential but a live admin token: none, a wrong
// one, a node's token, the network's join key, a join key of its own, and an
// admin token revoked while the server runs. Nothing is done for them.
TEST_F(AdminApi, EveryRouteRefusesAnythingButALiveAdminToken) {
    const std::string revoked = createToken("revoked");
    // Room for every wrong credential below: the limit has a test of its own.
    start({"--join-key-failures", "1000"});
    const Node node = join(server.joinKey, 1);
    HttpReply created = api("POST", "/admin/api/keys/create", R"({"reusable":true})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string ownKey = firstMatch(created.body, R"re("secret":"(tk-[0-9a-f]{64})")re");
    // Shows that the token worked before its revocation; otherwise the 401 below could come from a
    // token that was never valid.
    ASSERT_EQ(api("GET", "/admin/api/nodes", "", revoked).status, 200);
    // Revoked by a separate process on the same data directory, so the running server has to
    // notice a change it did not make itself.
    auto revoke = command({"admin", "token", "revoke", tokenID("revoked")});
    ASSERT_EQ(revoke.status, 0) << revoke.err;

    const std::vector<std::pair<std::string, std::string>> refused{
        {"none", ""},
        {"wrong", "ta-" + std::string(64, '0')},
        {"node token", node.token},
        {"network join key", server.joinKey},
        {"own join key", ownKey},
        {"revoked admin token", revoked},
    };
    // Nine routes with six credentials make 54 refusals, all from one source and far below the
    // 1000 allowed above.
    for (const Route& route : Routes) {
        for (const auto& [name, credential] : refused) {
            HttpReply r = api(route.method, route.path, route.body, credential);
            EXPECT_EQ(r.status, 401) << route.path << " with " << name;
            EXPECT_EQ(r.body, Unauthorized) << route.path << " with " << name;
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        }
    }
    // Still there, still admitted: nothing was done.
    EXPECT_EQ(netmapStatus(node), 200);
    // The old join key still admits a node, so the refused rotate and disable requests changed
    // nothing. This must come before the loop below, which really rotates the key.
    EXPECT_EQ(registerWith(server.joinKey, 2).status, 200);
    EXPECT_EQ(registerWith(ownKey, 3).status, 200);
    // The counterpart: the same requests with the live token get past the check. Only 401 is ruled
    // out, because the made-up IDs may well earn another error.
    for (const Route& route : Routes) {
        if (std::string(route.path).ends_with("disable")) continue;
        EXPECT_NE(api(route.method, route.path, route.body).status, 401) << route.path;
    }
}

// Wrong admin tokens count against their source as wrong join keys do: past
// the limit even the right token waits. Behind the proxy each client counts
// on its own, so one client's guesses lock nobody else out.
TEST_F(AdminApi, WrongTokensFromOneSourceAreLimited) {
    start({"--join-key-failures", "3", "--trusted-proxy", "127.0.0.1"});
    auto from = [&](const std::string& client, const std::string& bearer) {
        return testsupport::httpRequest(adminPort, "GET", "/admin/api/nodes", "",
                                        "X-Forwarded-For: " + client + "\r\nAuthorization: Bearer " + bearer + "\r\n");
    };
    // The three failures use up the limit, yet each still gets 401. The fourth request is the
    // first to see 429, although its token is right.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(from("192.0.2.1", "ta-wrong").status, 401);
    HttpReply limited = from("192.0.2.1", token);
    EXPECT_EQ(limited.status, 429) << limited.body;
    EXPECT_FALSE(limited.header("Retry-After").empty());
    EXPECT_NE(limited.body.find(R"({"error":"too many wrong tokens; retry after )"), std::string::npos);
    // Same token and same connection source, another forwarded client: the limit hangs on the
    // client address alone.
    EXPECT_EQ(from("192.0.2.2", token).status, 200);
}

// The routes at work, as an operator would use them, and the events their
// actions leave, each naming the admin token.
TEST_F(AdminApi, RoutesManageNodesAndKeysAndTheirEventsNameTheToken) {
    start();
    // Events carry the token's ID, never expected here as the secret itself, so the ID is looked
    // up by the note given in SetUp.
    const std::string id = tokenID("test");
    const Node first = join(server.joinKey, 1);

    HttpReply overview = api("GET", "/admin/api/overview");
    EXPECT_EQ(overview.status, 200);
    // A /24 has 254 usable addresses; one node leaves 253 free.
    EXPECT_NE(overview.body.find(R"("range":"100.64.0.0/24","used":1,"free":253,"nodes":1,"nodesSeenRecently":1)"),
              std::string::npos)
        << overview.body;
    // The closing bracket must follow the sixtieth object directly, so neither 59 nor 61 entries
    // match.
    EXPECT_EQ(std::regex_search(overview.body, std::regex(R"("lastHour":\[(\{[^}]*\},?){60}\])")), true);
    HttpReply nodes = api("GET", "/admin/api/nodes");
    EXPECT_NE(nodes.body.find(R"({"nodes":[{"id":")" + first.id + R"(","hostname":"node1","address":"100.64.0.1")"),
              std::string::npos)
        << nodes.body;

    // A one-use key: its secret once, spent by one node.
    HttpReply created = api("POST", "/admin/api/keys/create", R"({"uses":1,"note":"<b>rack</b>"})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string keyID = firstMatch(created.body, R"re("id":"([0-9a-f]{16})")re");
    const std::string secret = firstMatch(created.body, R"re("secret":"(tk-[0-9a-f]{64})")re");
    // The secret appears in the answer to the creation only; the listing must not repeat it.
    EXPECT_EQ(api("GET", "/admin/api/keys").body.find(secret), std::string::npos);
    // Spends the key's single use. Node 3 is a different node, so its attempt needs a second use
    // and is refused.
    join(secret, 2);
    EXPECT_EQ(registerWith(secret, 3).status, 401);
    HttpReply keys = api("GET", "/admin/api/keys");
    // The angle brackets of the note come back as JSON escapes. In the raw string the backslashes
    // are literal, so this matches the escaped text itself.
    EXPECT_NE(keys.body.find(R"("note":"\u003cb\u003erack\u003c/b\u003e")"), std::string::npos) << keys.body;
    EXPECT_NE(keys.body.find(R"("admitted":1,"ephemeral":false,"state":"spent")"), std::string::npos) << keys.body;

    // Removal: the node's token is refused from then on.
    EXPECT_EQ(api("POST", "/admin/api/nodes/remove", R"({"id":")" + first.id + R"("})").status, 200);
    EXPECT_EQ(netmapStatus(first), 401);
    HttpReply again = api("POST", "/admin/api/nodes/remove", R"({"id":")" + first.id + R"("})");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, R"({"error":"no node ID )" + first.id + "\"}\n");

    // A spent key can still be revoked, and its state then changes from "spent" to "revoked".
    EXPECT_EQ(api("POST", "/admin/api/keys/revoke", R"({"id":")" + keyID + R"("})").status, 200);
    EXPECT_NE(api("GET", "/admin/api/keys").body.find(R"("state":"revoked")"), std::string::npos);

    // The network's key: rotated, the old one is refused; disabled, the new one too.
    HttpReply rotated = api("POST", "/admin/api/network-key/rotate", "{}");
    const std::string newKey = firstMatch(rotated.body, R"re(\{"key":"([0-9a-f]{64})"\})re");
    // Stops here on failure, since the steps below register with this key.
    ASSERT_FALSE(newKey.empty()) << rotated.body;
    EXPECT_EQ(registerWith(server.joinKey, 4).status, 401);
    join(newKey, 5);
    EXPECT_EQ(api("POST", "/admin/api/network-key/disable", "{}").status, 200);
    EXPECT_EQ(registerWith(newKey, 6).status, 401);
    EXPECT_NE(api("GET", "/admin/api/keys").body.find(R"("networkKeyDisabled":true)"), std::string::npos);

    const std::string events = api("GET", "/admin/api/events").body;
    // Each entry ends with the quote that closes the admin ID, so the whole ID must match. Only
    // presence is checked, not the order of the events.
    for (const std::string& made : {R"("event":"key.created","key":")" + keyID + R"(","admin":")" + id + "\"",
                                    R"("event":"node.removed","node":")" + first.id + R"(","by":"operator","admin":")" + id + "\"",
                                    R"("event":"key.revoked","key":")" + keyID + R"(","admin":")" + id + "\"",
                                    R"("event":"key.rotated","key":"network","admin":")" + id + "\"",
                                    R"("event":"key.disabled","key":"network","admin":")" + id + "\""}) {
        EXPECT_NE(events.find(made), std::string::npos) << made << "\n" << events;
    }
    EXPECT_NE(events.find(R"("event":"node.joined","node":")" + first.id), std::string::npos) << events;
}

// The input errors each get their status and a JSON message.
TEST_F(AdminApi, BadRequestsGetTheirStatus) {
    start();
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
    };
    for (const Case& c : {
             // A malformed ID is a 400, while a well-formed one that names nothing is a 404. The
             // second case is JSON cut off in the middle.
             Case{"POST", "/admin/api/nodes/remove", R"({"id":"not an id"})", 400},
             Case{"POST", "/admin/api/nodes/remove", R"({"id":)", 400},
             Case{"POST", "/admin/api/keys/revoke", R"({"id":"0123456789abcdef"})", 404},
             Case{"POST", "/admin/api/keys/create", R"({"uses":0})", 400},
             Case{"POST", "/admin/api/keys/create", R"({"expiresIn":-5})", 400},
             Case{"GET", "/admin/api/events?after=x", "", 400},
             Case{"DELETE", "/admin/api/nodes", "", 405},
         }) {
        HttpReply r = api(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.body;
        // The 405 answer is checked for its status only.
        if (c.status != 405) {
            EXPECT_TRUE(r.body.starts_with(R"({"error":")")) << r.body;
        }
    }
}

// A request for the events after the last waits for the next one and gets
// it at once; the server's stop answers one still waiting.
TEST_F(AdminApi, EventsAfterTheLastWaitForTheNextOne) {
    start();
    const std::string last = firstMatch(api("GET", "/admin/api/events").body, R"re("last":([0-9]+))re");
    ASSERT_FALSE(last.empty());
    // launch::async forces a thread of its own; a deferred task would not send the request until
    // get(). The future's destructor waits for the task, so the captured references stay valid
    // even if an assertion ends the test early.
    auto waiting = std::async(std::launch::async, [&] { return api("GET", "/admin/api/events?after=" + last + "&wait=20"); });
    EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout);
    const Node node = join(server.joinKey, 1);
    // Five seconds is well under the requested wait of 20, so an answer by then was caused by the
    // join and not by the wait running out.
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    HttpReply woke = waiting.get();
    EXPECT_EQ(woke.status, 200);
    EXPECT_NE(woke.body.find(R"("events":[{"time":")"), std::string::npos) << woke.body;
    EXPECT_NE(woke.body.find(R"("event":"node.joined","node":")" + node.id), std::string::npos) << woke.body;

    // Continues from the number in the woken answer, so the join just reported does not answer the
    // second request at once.
    const std::string next = firstMatch(woke.body, R"re("last":([0-9]+))re");
    auto atStop = std::async(std::launch::async, [&] { return api("GET", "/admin/api/events?after=" + next + "&wait=30"); });
    EXPECT_EQ(atStop.wait_for(500ms), std::future_status::timeout);
    const auto stopping = std::chrono::steady_clock::now();
    server.process->signal(SIGINT);
    EXPECT_EQ(server.process->wait(), 0);
    // Tells TearDown that this server has already been stopped and waited for.
    server.process.reset();
    // Far below the 30 seconds the request asked for: the stop must not sit out the wait. The
    // request itself still ends with a proper 200, not a cut connection.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);
    EXPECT_EQ(atStop.get().status, 200);
}

// The admin listener serves the console and the admin API only, every answer
// with the page's strict policy.
TEST_F(AdminApi, TheListenerServesOnlyTheConsoleAndTheApi) {
    start();
    // These go out with the live token, so the 404 is about the path and not the credential.
    for (const char* other : {"/v1/network", "/metrics", "/healthz", "/admin/api/", "/admin/index.html"}) {
        EXPECT_EQ(api("GET", other).status, 404) << other;
    }
    HttpReply root = api("GET", "/");
    EXPECT_EQ(root.status, 307);
    EXPECT_EQ(root.header("Location"), "/admin/");
    for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
             {"/admin/", "text/html; charset=utf-8"},
             {"/admin/console.css", "text/css; charset=utf-8"},
             {"/admin/console.js", "text/javascript; charset=utf-8"}}) {
        // The empty bearer sends no credential: the console's files load without a token, unlike
        // the API routes.
        HttpReply r = api("GET", path, "", "");
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.header("Content-Type"), type) << path;
        const std::string csp = r.header("Content-Security-Policy");
        EXPECT_TRUE(csp.starts_with("default-src 'self';")) << csp;
        EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
        // Allowing unsafe-inline would let inline scripts or styles run and undo much of the
        // policy's strictness.
        EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    }
}

}  // namespace
