#include "codec/base64.h"
#include "support/netmap_view.h"
#include "support/keys.h"
#include "support/node_texts.h"
#include "apimessages/messages.h"
#include "coord/api/api.h"
#include "support/gated_file.h"
#include "httpserve/server.h"
#include "support/http_client.h"
#include "support/tempdir.h"
#include "support/state_dir.h"
#include "jsontext/reader.h"
#include "jsontext/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <thread>

using namespace tarnwick;

namespace {

using testsupport::publicKeyFor;

using testsupport::httpRequest;
using testsupport::HttpReply;
using testsupport::TempDir;

const std::string JoinKey = "join-secret";

std::string registerBody(const std::string& key, const std::string& pub, const std::string& host = "h") {
    return R"({"authKey":")" + key + R"(","publicKey":")" + pub + R"(","hostname":")" + host + "\"}";
}

std::string bearerLine(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

struct Registered {
    std::string id, token, address;
};

// Header lines ("Name: value\r\n...") as a request holds them, each value
// without the blanks around it.
std::vector<httpserve::Header> headersOf(std::string_view lines) {
    std::vector<httpserve::Header> headers;
    for (std::size_t end; (end = lines.find("\r\n")) != std::string_view::npos; lines.remove_prefix(end + 2)) {
        std::string_view line = lines.substr(0, end);
        std::size_t colon = line.find(':');
        std::string_view value = line.substr(colon + 1);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        value.remove_suffix(value.size() - (value.find_last_not_of(" \t") + 1));
        headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return headers;
}

// A handler's answer in the shape of a client's reply, so that the tests
// read answers the same way whether they went over HTTP or not.
HttpReply replyOf(const httpserve::Response& response) {
    HttpReply reply;
    reply.status = response.status;
    reply.raw = std::to_string(response.status) + "\n";
    for (const auto& h : response.headers) {
        std::string name = h.name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers.emplace(name, h.value);
        reply.raw += h.name + ": " + h.value + "\n";
    }
    reply.body = response.body;
    for (const httpserve::SharedBytes& part : response.sharedBody) reply.body += part.bytes;
    reply.raw += "\n" + reply.body;
    return reply;
}

// The API's routes called directly, as the server calls them once it has
// read a request: what the handlers decide needs no connection. The tests of
// what the server adds (reading bodies, framing, connections) are in
// ApiOverHttp below.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override { start("100.64.0.0/24"); }

    void start(const std::string& cidr) {
        store = testsupport::openStore(dir->path());
        if (!cidr.empty()) {
            ASSERT_TRUE(store->SetRange(cidr).ok());
        }
        ASSERT_TRUE(store->EnsureJoinKey(JoinKey).ok());
        api = coord::API{store.get(), "127.0.0.1:3478"};
        router = api.handler();
    }
    // Starts again from a fresh data directory.
    void restartFresh(const std::string& cidr) {
        dir = std::make_unique<TempDir>();
        start(cidr);
    }

    // The answer of the route the request leads to, or the router's own.
    HttpReply call(const std::string& method, const std::string& target, const std::string& body,
                   const std::string& headerLines) {
        httpserve::Request request;
        request.method = method;
        EXPECT_TRUE(request.setTarget(target)) << target;
        request.headers = headersOf(headerLines);
        httpserve::Router::Match match = router.match(request);
        if (!match.route) return replyOf(match.answer);
        if (match.route->body.limit > 0) request.body = body;
        std::promise<std::optional<httpserve::Response>> answered;
        match.route->handler(request, httpserve::Reply([&](std::optional<httpserve::Response> r) {
            answered.set_value(std::move(r));
        }));
        auto answer = answered.get_future();
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer to " << method << " " << target;
            return {};
        }
        std::optional<httpserve::Response> response = answer.get();
        if (!response) ADD_FAILURE() << "the handler of " << method << " " << target << " gave no answer";
        return response ? replyOf(*response) : HttpReply{};
    }
    HttpReply post(const std::string& target, const std::string& body, const std::string& headers = "") {
        return call("POST", target, body, headers);
    }
    HttpReply get(const std::string& target, const std::string& headers = "") {
        return call("GET", target, "", headers);
    }
    // Registers key n, presenting `token` as the bearer token when not empty.
    Registered reg(int n, const std::string& host = "h", const std::string& token = "") {
        HttpReply r = post("/v1/register", registerBody(JoinKey, publicKeyFor(n), host),
                           token.empty() ? "" : bearerLine(token));
        EXPECT_EQ(r.status, 200) << r.raw;
        std::smatch m;
        std::regex shape(R"re(\{"nodeId":"([0-9a-f]{32})","token":"([0-9a-f]{64})","address":"([0-9.]+)",)re"
                         R"re("cidr":"100\.64\.0\.0/24","relay":"127\.0\.0\.1:3478"\}\n)re");
        EXPECT_TRUE(std::regex_match(r.body, m, shape)) << r.body;
        return m.empty() ? Registered{} : Registered{m[1], m[2], m[3]};
    }

    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    std::unique_ptr<coord::Store> store;
    coord::API api{};
    httpserve::Router router;
};

// The same API behind a running server on 127.0.0.1, for what only a
// connection shows.
class ApiOverHttp : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        server = std::make_unique<httpserve::Server>(api.handler(), httpserve::ServerOptions{"127.0.0.1:0"});
        ASSERT_TRUE(server->listen().ok());
        port = server->port();
        serving = std::thread([this] { server->serve().ignore(); });
    }
    void TearDown() override {
        if (!server) return;
        server->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(3));
        if (serving.joinable()) serving.join();
    }

    HttpReply httpPost(const std::string& target, const std::string& body, const std::string& headers = "") {
        return httpRequest(port, "POST", target, body, headers);
    }
    HttpReply httpGet(const std::string& target, const std::string& headers = "") {
        return httpRequest(port, "GET", target, "", headers);
    }

    std::unique_ptr<httpserve::Server> server;
    std::thread serving;
    std::uint16_t port = 0;
};

void expectError(const HttpReply& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.raw;
    EXPECT_EQ(r.body, "{\"error\":\"" + message + "\"}\n") << r.raw;
    EXPECT_EQ(r.headers.count("www-authenticate"), 0u);
}

TEST_F(ApiTest, RegisterAnswersAndReturningNodes) {
    Registered a = reg(1);
    EXPECT_EQ(a.address, "100.64.0.1");
    HttpReply raw = post("/v1/register", registerBody(JoinKey, publicKeyFor(1)), bearerLine(a.token));
    EXPECT_EQ(raw.headers["content-type"], "application/json");
    Registered again = reg(1, "renamed", a.token);
    EXPECT_EQ(again.id, a.id);
    EXPECT_EQ(again.token, a.token);
    EXPECT_EQ(again.address, a.address);
    // Member names match without regard to case; unknown members are ignored.
    HttpReply folded = post("/v1/register", R"({"AUTHKEY":")" + JoinKey + R"(","PublicKey":")" + publicKeyFor(2) +
                                                R"(","HOSTNAME":"x","nodeId":"ignored"})");
    EXPECT_EQ(folded.status, 200) << folded.raw;
}

TEST_F(ApiTest, RegisterErrorsInOrder) {
    expectError(post("/v1/register", "{not json"), 400, "invalid JSON");
    expectError(post("/v1/register", "[]"), 400, "invalid JSON");
    expectError(post("/v1/register", R"({"authKey":"x","publicKey":5})"), 400, "invalid JSON");
    expectError(post("/v1/register", registerBody("wrong", publicKeyFor(1))), 401, "invalid auth key");
    expectError(post("/v1/register", "null"), 401, "invalid auth key");
    expectError(post("/v1/register", registerBody(JoinKey, "c2hvcnQ=")), 400, "invalid public key");
}

TEST_F(ApiTest, RegisterWithoutRangeOrSpace) {
    restartFresh("");
    expectError(post("/v1/register", registerBody(JoinKey, publicKeyFor(1))), 409, "no IP range configured");
    expectError(get("/v1/network"), 409, "no IP range configured");
}

TEST_F(ApiTest, PoolFull) {
    restartFresh("100.64.0.0/28");
    for (int i = 1; i <= 14; ++i) {
        EXPECT_EQ(post("/v1/register", registerBody(JoinKey, publicKeyFor(i))).status, 200);
    }
    expectError(post("/v1/register", registerBody(JoinKey, publicKeyFor(15))), 409, "IP range is full");
    EXPECT_EQ(post("/v1/register", registerBody(JoinKey, publicKeyFor(3))).status, 200);
}

TEST_F(ApiTest, NodeAuthentication) {
    Registered a = reg(1);
    const std::string upperId = testsupport::upperCase(a.id);
    struct Case {
        std::string query, headers;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"?node=" + a.id, "", 401, "missing node or token"},
        {"?node=" + a.id, "Authorization: Bearer    \r\n", 401, "missing node or token"},
        {"?node=" + a.id, "Authorization: Bearer\t" + a.token + "\r\n", 401, "missing node or token"},
        {"?node=" + a.id.substr(1), bearerLine(a.token), 401, "missing node or token"},
        {"", bearerLine(a.token), 401, "missing node or token"},
        {"?node=" + upperId, bearerLine(a.token), 401, "invalid token"},
        {"?node=" + a.id, bearerLine(a.token + "x"), 401, "invalid token"},
        {"?node=" + a.id, "Authorization: bearer " + a.token + "  \r\n", 204, ""},
        {"?node=" + a.id, "Authorization: BEARER " + a.token + "\r\n", 204, ""},
    };
    for (const auto& c : cases) {
        HttpReply r = post("/v1/endpoints" + c.query, "{}", c.headers);
        if (c.status == 204) {
            EXPECT_EQ(r.status, 204) << c.headers << r.raw;
            EXPECT_EQ(r.body, "");
            EXPECT_EQ(r.headers.count("content-type"), 0u);
        } else {
            expectError(r, c.status, c.message);
        }
        if (c.status != 204) expectError(get("/v1/netmap" + c.query, c.headers), c.status, c.message);
    }
    // A wrong token is refused before the body is looked at.
    expectError(post("/v1/endpoints?node=" + a.id, "{bad", bearerLine("wrong")), 401, "invalid token");
    EXPECT_EQ(get("/v1/netmap?node=" + a.id, bearerLine(a.token)).status, 200);
}

// Raw exchanges: each reads until the server closes the connection.
TEST_F(ApiOverHttp, EndpointsAuthenticatesBeforeItReadsTheBody) {
    Registered a = reg(1);
    struct Case {
        std::string name, token, framing, body;
        std::string want;  // the start of everything the server sent
    };
    const std::string refused = "HTTP/1.1 401 ";
    const Case cases[] = {
        {"continue refused", "wrong", "Content-Length: 2\r\nExpect: 100-continue\r\n", "", refused},
        {"body never comes", "wrong", "Content-Length: 2\r\n", "", refused},
        {"malformed chunks", "wrong", "Transfer-Encoding: chunked\r\n", "zz\r\n", refused},
        {"continue granted", a.token, "Content-Length: 2\r\nExpect: 100-continue\r\n", "{}",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string raw = testsupport::rawExchange(
            port, "POST /v1/endpoints?node=" + a.id + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                      bearerLine(c.token) + c.framing + "\r\n" + c.body);
        EXPECT_EQ(raw.substr(0, c.want.size()), c.want) << raw;
        if (c.want == refused) expectError(testsupport::parseReply(raw), 401, "invalid token");
    }
}

TEST_F(ApiOverHttp, BodyThatCannotBeReadIsInvalidJSON) {
    Registered a = reg(1);
    const std::string endpoints = "POST /v1/endpoints?node=" + a.id + " HTTP/1.1\r\nHost: x\r\n" + bearerLine(a.token);
    const std::string registration = "POST /v1/register HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        std::string name, bytes;
        bool endSending;
    };
    // Each body breaks before its first JSON value is complete.
    const Case cases[] = {
        {"malformed chunks", registration + "Transfer-Encoding: chunked\r\n\r\n2\r\n{\"\r\nzz\r\n", false},
        {"cut off", registration + "Content-Length: 100\r\n\r\n{\"authKey\":", true},
        {"chunks cut off", registration + "Transfer-Encoding: chunked\r\n\r\n2\r\n{\"\r\n", true},
        {"endpoints, malformed chunks", endpoints + "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\nzz\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string raw = testsupport::rawExchange(port, c.bytes, c.endSending);
        HttpReply r = testsupport::parseReply(raw);
        expectError(r, 400, "invalid JSON");
        EXPECT_EQ(r.headers["content-type"], "application/json");
        EXPECT_EQ(r.headers["connection"], "close");
        EXPECT_EQ(raw.find("HTTP/1.1", 1), std::string::npos) << "more than one answer: " << raw;
    }
}

// The store keeps the time to its step (a minute): a node polling every few
// seconds moves it on once a minute, and only requests that pass do.
TEST_F(ApiTest, NotesWhenEachNodeLastRegisteredOrPassedAuth) {
    using std::chrono::seconds;
    coord::WallClock::time_point now{seconds{1'800'000'000}};
    store->UseClock([&now] { return now; });
    auto lastSeen = [&](const std::string& id) {
        std::int64_t seen = -1;
        store->Nodes().forEach([&](const coord::NodeRecord& n) {
            if (n.id.text() == id) seen = n.lastSeen;
        });
        return seen;
    };
    Registered a = reg(1), b = reg(2);
    EXPECT_EQ(lastSeen(a.id), 1'800'000'000);
    now += seconds{30};
    EXPECT_EQ(get("/v1/netmap?node=" + a.id, bearerLine(a.token)).status, 200);
    EXPECT_EQ(lastSeen(a.id), 1'800'000'000) << "moved on within its step";
    now += seconds{31};
    EXPECT_EQ(get("/v1/netmap?node=" + a.id, bearerLine(a.token)).status, 200);
    EXPECT_EQ(lastSeen(a.id), 1'800'000'061);
    EXPECT_EQ(post("/v1/endpoints?node=" + b.id, R"({"public":"","local":[]})", bearerLine(b.token)).status, 204);
    EXPECT_EQ(lastSeen(b.id), 1'800'000'061);
    now += seconds{120};
    EXPECT_EQ(get("/v1/netmap?node=" + b.id, bearerLine(a.token)).status, 401);
    EXPECT_EQ(post("/v1/endpoints?node=" + b.id, "{}", bearerLine("wrong")).status, 401);
    EXPECT_EQ(lastSeen(b.id), 1'800'000'061) << "a refused request moved it";
}

TEST_F(ApiTest, EndpointValidation) {
    Registered a = reg(1);
    auto send = [&](const std::string& body) {
        return post("/v1/endpoints?node=" + a.id, body, bearerLine(a.token));
    };
    for (std::string good : {"1.2.3.4:0", "1.2.3.4:080", "255.255.255.255:65535", ""}) {
        EXPECT_EQ(send(R"({"public":")" + good + R"(","local":[")" + good + R"(",null]})").status, 204) << good;
    }
    for (std::string bad : {"1.2.3.4", "1.2.3.4:65536", "01.2.3.4:80", "[1.2.3.4]:80", "[::ffff:1.2.3.4]:80",
                            "host:80", "1.2.3.4:", "[::1]:80"}) {
        expectError(send(R"({"public":")" + bad + R"("})"), 400, "addresses must be IPv4 host:port");
        expectError(send(R"({"local":["1.2.3.4:1",")" + bad + R"("]})"), 400, "addresses must be IPv4 host:port");
    }
    expectError(send(R"({"local":"1.2.3.4:5"})"), 400, "invalid JSON");
    std::string list;
    for (int i = 0; i < 33; ++i) list += std::string(i ? "," : "") + "\"10.0.0." + std::to_string(i) + ":1\"";
    expectError(send("{\"local\":[" + list + "]}"), 400, "too many local addresses");
    expectError(send("{\"local\":[" + list + ",\"bad\"]}"), 400, "too many local addresses");
    list = list.substr(0, list.rfind(','));  // 32 addresses
    EXPECT_EQ(send("{\"local\":[" + list + "]}").status, 204);
}

TEST_F(ApiTest, NetmapShowsEveryoneButNeverATokenOfAnother) {
    Registered a = reg(1, "alpha<&>");
    auto alone = get("/v1/netmap?node=" + a.id, bearerLine(a.token));
    EXPECT_EQ(alone.body, "{\"cidr\":\"100.64.0.0/24\",\"relay\":\"127.0.0.1:3478\",\"self\":{\"nodeId\":\"" + a.id +
                              "\",\"hostname\":\"alpha\\u003c\\u0026\\u003e\",\"publicKey\":\"" + publicKeyFor(1) +
                              "\",\"address\":\"100.64.0.1\"},\"peers\":[]}\n");

    Registered b = reg(2), c = reg(3);
    ASSERT_EQ(post("/v1/endpoints?node=" + a.id, R"({"public":"1.2.3.4:5","local":[""]})", bearerLine(a.token)).status,
              204);
    auto map = get("/v1/netmap?node=" + b.id, bearerLine(b.token));
    EXPECT_EQ(map.status, 200);
    EXPECT_EQ(map.body.find("token"), std::string::npos);
    std::size_t selfAt = map.body.find("\"self\":{\"nodeId\":\"" + b.id);
    std::size_t aAt = map.body.find("{\"nodeId\":\"" + a.id + "\"");
    std::size_t cAt = map.body.find("{\"nodeId\":\"" + c.id + "\"");
    EXPECT_TRUE(selfAt != std::string::npos && aAt != std::string::npos && cAt != std::string::npos) << map.body;
    EXPECT_LT(aAt, cAt);
    EXPECT_NE(map.body.find("\"address\":\"100.64.0.1\",\"public\":\"1.2.3.4:5\",\"local\":[\"\"]}"), std::string::npos)
        << map.body;

    // {} clears both endpoints.
    ASSERT_EQ(post("/v1/endpoints?node=" + a.id, "{}", bearerLine(a.token)).status, 204);
    auto cleared = get("/v1/netmap?node=" + a.id, bearerLine(a.token));
    EXPECT_EQ(cleared.body.find("\"public\""), std::string::npos);
}

// The map as the store's typed snapshot gives it, written whole: what every
// answer must equal byte for byte.
std::string freshMap(coord::Store& store, const Registered& n) {
    auto map = testsupport::netmapOf(store, testsupport::authorized(store, n.id, n.token));
    auto peer = [](const coord::RecordPtr& x) {
        return apimessages::Peer{x->id.text(),      x->hostname,       x->publicKey.text(),
                                 x->address.text(), x->publicEndpoint, x->local};
    };
    apimessages::NetmapResponse resp{map->cidr, "127.0.0.1:3478", peer(map->self), {}};
    for (const auto& p : map->peers) resp.Peers.push_back(peer(p));
    return jsontext::toText(resp, jsontext::Layout::Compact);
}

// After every kind of change, and after changes that leave the bytes as they
// were, the answer equals a freshly written map, and its ETag changes exactly
// when its bytes do. A request naming the current tag gets 304 and no body.
TEST_F(ApiTest, NetmapFromReadyEntriesWithItsETag) {
    Registered a = reg(1, "a"), b = reg(2, "b"), c;
    std::vector<Registered*> live{&a, &b};  // every node's map is checked: first, middle and last in the list
    const std::string mine = "/v1/netmap?node=" + a.id;
    struct Step {
        const char* what;
        std::function<void()> change;
        bool bytesChange;
    };
    const Step steps[] = {
        {"nothing", [] {}, false},
        {"new node", [&] { c = reg(3, "c"); live.push_back(&c); }, true},
        {"same host name again", [&] { reg(2, "b", b.token); }, false},
        {"other host name", [&] { reg(2, "b<2>", b.token); }, true},
        {"a peer's new token", [&] { b = reg(2, "b<2>"); }, false},
        {"own endpoints", [&] { post("/v1/endpoints?node=" + a.id, R"({"public":"1.2.3.4:5","local":["10.0.0.1:7",""]})", bearerLine(a.token)); }, true},
        {"same endpoints again", [&] { post("/v1/endpoints?node=" + a.id, R"({"public":"1.2.3.4:5","local":["10.0.0.1:7",""]})", bearerLine(a.token)); }, false},
        {"more changes than the map's feed keeps, none shown", [&] {
             std::promise<void> last;
             const std::string key = publicKeyFor(2);
             const coord::Registration again{.publicKey = key, .hostname = "b<2>", .token = b.token};
             for (std::size_t i = 0; i <= coord::MapFeed::Kept; ++i) {
                 store->Register(again, [&, i](errs::Result<coord::RecordPtr> node) {
                     EXPECT_TRUE(node.ok());
                     if (i == coord::MapFeed::Kept) last.set_value();
                 });
             }
             last.get_future().wait();
         }, false},
        {"a peer's endpoints cleared", [&] { post("/v1/endpoints?node=" + b.id, "{}", bearerLine(b.token)); }, false},
        {"a peer's endpoints", [&] { post("/v1/endpoints?node=" + b.id, R"({"local":["1.1.1.1:1"]})", bearerLine(b.token)); }, true},
        {"same range again", [&] { ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok()); }, false},
        {"join key", [&] { ASSERT_TRUE(store->EnsureJoinKey("other").ok()); }, false},
        {"a peer removed", [&] { ASSERT_TRUE(store->RemoveNode(b.id).ok()); live.erase(live.begin() + 1); }, true},
    };
    HttpReply before = get(mine, bearerLine(a.token));
    for (const Step& step : steps) {
        step.change();
        HttpReply now = get(mine, bearerLine(a.token));
        EXPECT_EQ(now.status, 200) << step.what;
        for (const Registered* n : live) {
            const std::string body = get("/v1/netmap?node=" + n->id, bearerLine(n->token)).body;
            EXPECT_TRUE(body == freshMap(*store, *n)) << step.what << "\n" << body << "\n" << freshMap(*store, *n);
        }
        EXPECT_EQ(now.body != before.body, step.bytesChange) << step.what;
        EXPECT_EQ(now.headers["etag"] != before.headers["etag"], step.bytesChange) << step.what;
        EXPECT_EQ(now.headers["content-type"], "application/json");

        HttpReply same = get(mine, bearerLine(a.token) + "If-None-Match: " + now.headers["etag"] + "\r\n");
        EXPECT_EQ(same.status, 304) << step.what;
        EXPECT_EQ(same.body, "");
        EXPECT_EQ(same.headers["etag"], now.headers["etag"]);
        before = now;
    }

    // Another node's map has its own tag; the forms of If-None-Match.
    const std::string tag = before.headers["etag"];
    HttpReply other = get("/v1/netmap?node=" + c.id, bearerLine(c.token));
    EXPECT_NE(other.headers["etag"], tag);
    struct Case {
        std::string ifNoneMatch;
        int status;
    };
    const Case cases[] = {
        {tag, 304}, {"W/" + tag, 304}, {"\"x\", " + tag, 304}, {"*", 304},
        {other.headers["etag"], 200}, {"\"x\"", 200}, {tag.substr(1, tag.size() - 2), 200}, {"", 200},
    };
    for (const Case& c : cases) {
        HttpReply r = get(mine, bearerLine(a.token) + "If-None-Match: " + c.ifNoneMatch + "\r\n");
        EXPECT_EQ(r.status, c.status) << c.ifNoneMatch;
        EXPECT_EQ(r.body.empty(), c.status == 304) << c.ifNoneMatch;
    }
    // A wrong token gets 401 whatever it names.
    EXPECT_EQ(get(mine, bearerLine(b.token) + "If-None-Match: *\r\n").status, 401);
}

// An answer of GET /v1/netmap, whole or with what changed.
struct MapAnswer {
    std::string CIDR, Relay;
    apimessages::Peer Self;
    std::vector<apimessages::Peer> Peers;
    std::vector<std::string> Removed;
    bool Full = false;
};
constexpr auto jsonFields(const MapAnswer*) {
    using jsontext::always;
    return std::tuple{always("cidr", &MapAnswer::CIDR),       always("relay", &MapAnswer::Relay),
                      always("self", &MapAnswer::Self),       always("peers", &MapAnswer::Peers),
                      always("removed", &MapAnswer::Removed), always("full", &MapAnswer::Full)};
}

// The map a node holds: each entry as the server writes it, peers by ID.
struct HeldMap {
    std::string tag, cidr, self;
    std::map<std::string, std::string> peers;
    bool operator==(const HeldMap&) const = default;
};

std::string entryText(const apimessages::Peer& p) { return jsontext::toText(p, jsontext::Layout::Compact); }

// Applies an answer to the map held: a whole map replaces it, changes patch
// it. Gives whether the answer carried changes only.
bool applyAnswer(HeldMap& held, const HttpReply& r) {
    EXPECT_TRUE(r.status == 200 || r.status == 304) << r.raw;
    held.tag = r.headers.count("etag") ? r.headers.at("etag") : "";
    if (r.status != 200) return r.status == 304;
    MapAnswer a;
    EXPECT_TRUE(jsontext::readFirst(r.body, a).ok()) << r.body;
    const bool changes = r.body.find(R"("full":false)") != std::string::npos;
    held.cidr = a.CIDR;
    if (!changes) {
        held.self = entryText(a.Self);
        held.peers.clear();
    } else if (!a.Self.NodeID.empty()) {
        held.self = entryText(a.Self);
    }
    for (const auto& p : a.Peers) held.peers[p.NodeID] = entryText(p);
    for (const auto& id : a.Removed) EXPECT_EQ(held.peers.erase(id), 1u) << id;
    return changes;
}

// A tag as a query value.
std::string inQuery(std::string tag) {
    for (std::size_t at; (at = tag.find('"')) != std::string::npos;) tag.replace(at, 1, "%22");
    return tag;
}

// Whatever changed in between (nodes registered, renamed, given endpoints or
// a new token, removed, or more changes than are kept), a node that applies
// the answers to ?since= in order holds the whole map of the same version.
TEST_F(ApiTest, MapChangesAppliedInOrderGiveTheWholeMap) {
    struct Live {
        int key;
        std::string host;
        Registered node;
    };
    std::vector<Live> live;
    int keys = 0;
    auto join = [&] {
        ++keys;
        live.push_back({keys, "n" + std::to_string(keys), {}});
        live.back().node = reg(keys, live.back().host);
    };
    for (int i = 0; i < 4; ++i) join();
    std::map<std::string, HeldMap> held;  // by node ID
    int changesOnly = 0;
    auto poll = [&](const Live& n) {
        HeldMap& mine = held[n.node.id];
        const std::string target =
            "/v1/netmap?node=" + n.node.id + (mine.tag.empty() ? "" : "&since=" + inQuery(mine.tag));
        changesOnly += applyAnswer(mine, get(target, bearerLine(n.node.token)));
        HeldMap whole;
        applyAnswer(whole, get("/v1/netmap?node=" + n.node.id, bearerLine(n.node.token)));
        EXPECT_EQ(mine, whole);
    };

    std::mt19937 random(20261218);
    for (int step = 0; step < 300; ++step) {
        Live& n = live[random() % live.size()];
        switch (random() % 6) {
        case 0:
            if (live.size() < 12) join();
            break;
        case 1:
            n.host = "r" + std::to_string(step);
            reg(n.key, n.host, n.node.token);
            break;
        case 2:
            n.node = reg(n.key, n.host);  // a new token: the map's bytes stay
            break;
        case 3:
            post("/v1/endpoints?node=" + n.node.id,
                 R"({"public":"192.0.2.)" + std::to_string(step % 250) + R"(:1"})", bearerLine(n.node.token));
            break;
        case 4:
            if (live.size() > 2) {
                ASSERT_TRUE(store->RemoveNode(n.node.id).ok());
                held.erase(n.node.id);
                live.erase(live.begin() + (&n - live.data()));
            }
            break;
        case 5:
            if (step % 100 == 5) {  // more changes than the map's texts keep, none asked for in between
                std::promise<void> last;
                const coord::AuthorizedNode node = testsupport::authorized(*store, n.node.id, n.node.token);
                for (std::size_t i = 0; i <= coord::MapTexts::KeptVersions; ++i) {
                    const std::string endpoint = "198.51.100.1:" + std::to_string(i + 1);
                    store->SetEndpoints(node, endpoint, {}, [&, i](errs::Error err) {
                        EXPECT_TRUE(err.ok());
                        if (i == coord::MapTexts::KeptVersions) last.set_value();
                    });
                }
                last.get_future().wait();
            }
            break;
        }
        poll(live[random() % live.size()]);
    }
    EXPECT_GT(changesOnly, 100);  // most answers carried changes only
}

// After one node's endpoints change, the others are told just that, in an
// answer far smaller than the map; a tag of another run, or none known, gets
// the whole map marked full; the tag in force gets 304.
TEST_F(ApiTest, MapChangesAreSmallAndOtherTagsGetTheWholeMap) {
    std::vector<Registered> nodes;
    for (int i = 1; i <= 40; ++i) nodes.push_back(reg(i, "node-with-a-longer-name-" + std::to_string(i)));
    const Registered& a = nodes[0];
    const std::string mine = "/v1/netmap?node=" + a.id;
    HttpReply whole = get(mine, bearerLine(a.token));
    const std::string tag = whole.headers["etag"];
    post("/v1/endpoints?node=" + nodes[7].id, R"({"public":"203.0.113.9:41641"})", bearerLine(nodes[7].token));

    HttpReply changes = get(mine + "&since=" + inQuery(tag), bearerLine(a.token));
    EXPECT_EQ(changes.status, 200);
    EXPECT_LT(changes.body.size() * 20, whole.body.size()) << changes.body;
    EXPECT_NE(changes.body.find(R"("public":"203.0.113.9:41641")"), std::string::npos);
    EXPECT_EQ(changes.headers["etag"], get(mine, bearerLine(a.token)).headers["etag"]);

    const std::string bare = tag.substr(1, tag.size() - 2);
    struct Case {
        std::string since;
        int status;
        const char* body;  // found in the answer
    };
    const Case cases[] = {
        {inQuery(changes.headers["etag"]), 304, ""},
        {bare.substr(0, bare.find('-')) + "-1-0", 200, R"("full":false)"},  // without quotes
        {"0000000000000001" + bare.substr(bare.find('-')), 200, R"("full":true)"},  // another run's
        {"x", 200, R"("full":true)"},
        {bare.substr(0, bare.find('-')) + "-ffff-0", 200, R"("full":true)"},  // a version not made yet
    };
    for (const Case& c : cases) {
        HttpReply r = get(mine + "&since=" + c.since, bearerLine(a.token));
        EXPECT_EQ(r.status, c.status) << c.since;
        EXPECT_NE(r.body.find(c.body), std::string::npos) << c.since << "\n" << r.body;
    }
}

// A request that waits is answered by the first change that the map shows,
// by the end of its time with 304, or at once when the server stops; a
// change the map does not show wakes nobody.
TEST_F(ApiTest, AWaitingRequestIsAnsweredByAChangeItsTimeOrTheStop) {
    Registered a = reg(1), b = reg(2, "b");
    auto waiters = std::make_unique<coord::MapWaiters>(*store, *api.maps);
    api.waiters = waiters.get();
    router = api.handler();
    const std::string mine = "/v1/netmap?node=" + a.id;
    const std::string tag = get(mine, bearerLine(a.token)).headers["etag"];
    const std::string waiting = mine + "&since=" + inQuery(tag);

    auto waitFor = [&](std::size_t n) {
        while (waiters->size() != n) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    auto later = [&](const std::string& target) {
        return std::async(std::launch::async, [this, target, token = a.token] { return get(target, bearerLine(token)); });
    };

    // Its time is up: 304 with the same tag, not before.
    auto started = std::chrono::steady_clock::now();
    HttpReply timedOut = get(waiting + "&wait=1", bearerLine(a.token));
    EXPECT_EQ(timedOut.status, 304);
    EXPECT_EQ(timedOut.headers["etag"], tag);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

    // A new token for b leaves the map as it was: still waiting after it.
    auto woken = later(waiting + "&wait=60");
    waitFor(1);
    b = reg(2, "b");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(waiters->size(), 1u);
    // b's endpoints are shown: answered with them.
    post("/v1/endpoints?node=" + b.id, R"({"public":"203.0.113.2:2"})", bearerLine(b.token));
    HttpReply changed = woken.get();
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.body.find(R"("full":false)"), std::string::npos) << changed.body;
    EXPECT_NE(changed.body.find("203.0.113.2:2"), std::string::npos) << changed.body;

    // The server stops: a waiting request is answered at once.
    const std::string now = get(mine, bearerLine(a.token)).headers["etag"];
    auto stopped = later(mine + "&since=" + inQuery(now) + "&wait=60");
    waitFor(1);
    waiters->stop();
    EXPECT_EQ(stopped.get().status, 304);

    for (const char* wait : {"wait=121", "wait=-1", "wait=1.5", "wait=x"}) {
        EXPECT_EQ(get(waiting + "&" + wait, bearerLine(a.token)).status, 400) << wait;
    }
    EXPECT_EQ(get(mine + "&wait=5", bearerLine(a.token)).status, 400);  // wait needs since
    EXPECT_EQ(get(waiting + "&wait=5", bearerLine(b.token)).status, 401);
    api.waiters = nullptr;
}

TEST_F(ApiTest, NetworkAndRouter) {
    reg(1);
    HttpReply net = get("/v1/network");
    EXPECT_EQ(net.body, "{\"cidr\":\"100.64.0.0/24\",\"used\":1,\"free\":253}\n");

    HttpReply wrong = get("/v1/register");
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.headers["allow"], "POST");
    HttpReply wrong2 = post("/v1/netmap", "{}");
    EXPECT_EQ(wrong2.status, 405);
    EXPECT_EQ(wrong2.headers["allow"], "GET, HEAD");
    EXPECT_EQ(get("/v1/netmap/").status, 404);
    EXPECT_EQ(get("/v2/network").status, 404);
    HttpReply redirect = get("/v1//network?x=1");
    EXPECT_EQ(redirect.status, 307);
    EXPECT_EQ(redirect.headers["location"], "/v1/network?x=1");
}

// What the server adds to the handlers' answers: the answer to HEAD has no
// body, and every answer's Content-Length is the length of what follows.
TEST_F(ApiOverHttp, HeadHasNoBodyAndLengthsMatchTheBodies) {
    Registered a = reg(1);
    HttpReply head = testsupport::parseReply(
        testsupport::rawExchange(port, "HEAD /v1/network HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.raw.substr(head.raw.find("\r\n\r\n") + 4), "");
    for (const HttpReply& r : {httpGet("/v1/network"), httpGet("/v1/netmap?node=" + a.id, bearerLine(a.token)),
                               httpPost("/v1/register", "{bad")}) {
        EXPECT_NE(r.status, 0) << r.raw;
        EXPECT_EQ(r.raw.size() - (r.raw.find("\r\n\r\n") + 4), std::stoul(r.header("content-length"))) << r.raw;
    }
}

TEST_F(ApiOverHttp, BodiesAreReadOnlyToTheirFirstValue) {
    std::string early = registerBody(JoinKey, publicKeyFor(1)) + std::string(200000, 'x');
    EXPECT_EQ(httpPost("/v1/register", early).status, 200);
    std::string late = R"({"authKey":")" + JoinKey + R"(","pad":")" + std::string(70000, 'p') + "\"}";
    expectError(httpPost("/v1/register", late), 400, "invalid JSON");
    std::string exact = R"({"authKey":")" + JoinKey + R"(","publicKey":")" + publicKeyFor(2) + R"(","pad":")";
    exact += std::string(coord::MaxBodyBytes - exact.size() - 2, 'p') + "\"}";
    ASSERT_EQ(exact.size(), coord::MaxBodyBytes);
    EXPECT_EQ(httpPost("/v1/register", exact).status, 200);
}

TEST_F(ApiOverHttp, LeftoverBodyIsNeverTakenForTheNextRequest) {
    Registered a = reg(1);
    std::string smuggled = "GET /v1/nowhere HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string body = "{}" + smuggled;
    std::string bytes = "POST /v1/endpoints?node=" + a.id + " HTTP/1.1\r\nHost: x\r\n" + bearerLine(a.token) +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                        "GET /v1/network HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::string raw = testsupport::rawExchange(port, bytes);
    EXPECT_EQ(raw.rfind("HTTP/1.1 204", 0), 0u) << raw;
    EXPECT_EQ(raw.find(" 404 "), std::string::npos) << raw;
    // Either the connection was drained and the second request answered, or it was closed.
    std::size_t second = raw.find("HTTP/1.1", 5);
    if (second != std::string::npos) {
        EXPECT_EQ(raw.substr(second, 12), "HTTP/1.1 200") << raw;
    }
}

TEST_F(ApiTest, FailedSaveAnswers500AndKeepsTheNode) {
    Registered a = reg(1);
    testsupport::makeSavesFail(dir->path());
    // The answer names no path and no system error; the process log has them.
    testing::internal::CaptureStderr();
    HttpReply failedRegister = post("/v1/register", registerBody(JoinKey, publicKeyFor(7)));
    HttpReply failedEndpoints = post("/v1/endpoints?node=" + a.id, R"({"public":"1.2.3.4:5"})", bearerLine(a.token));
    const std::string log = testing::internal::GetCapturedStderr();
    for (const HttpReply& failed : {failedRegister, failedEndpoints}) {
        expectError(failed, 500, std::string(coord::InternalErrorText));
        EXPECT_EQ(failed.body.find(dir->path()), std::string::npos) << failed.body;
    }
    EXPECT_NE(log.find("api: register: "), std::string::npos) << log;
    EXPECT_NE(log.find("api: endpoints: "), std::string::npos) << log;
    // The detail names the file, with the system's own separator.
    EXPECT_NE(log.find(dir->path()), std::string::npos) << log;
    EXPECT_NE(log.find("state.json.tmp"), std::string::npos) << log;

    testsupport::savesSucceedAgain(dir->path());
    Registered later = reg(7);
    EXPECT_EQ(later.address, "100.64.0.2");
}

// Every node sees every public key in its map, and every node holds the join
// key: registering another node's key must not hand out that node's token.
TEST_F(ApiTest, RegisteringAnotherNodesKeyNeverGivesItsToken) {
    Registered victim = reg(1, "victim");
    Registered bystander = reg(2);
    auto works = [&](const Registered& who, const std::string& token) {
        const int map = get("/v1/netmap?node=" + who.id, bearerLine(token)).status;
        const int endpoints = post("/v1/endpoints?node=" + who.id, "{}", bearerLine(token)).status;
        EXPECT_EQ(map == 200, endpoints == 204) << map << " " << endpoints;
        if (map != 200) {
            EXPECT_EQ(map, 401);
            EXPECT_EQ(endpoints, 401);
        }
        return map == 200;
    };

    // The thief registers the victim's key without the victim's token: it
    // gets the victim's ID and address, but a token of its own, and the
    // victim's token stops working everywhere.
    Registered thief = reg(1, "thief");
    EXPECT_EQ(thief.id, victim.id);
    EXPECT_EQ(thief.address, victim.address);
    EXPECT_NE(thief.token, victim.token);
    EXPECT_FALSE(works(victim, victim.token));
    EXPECT_TRUE(works(thief, thief.token));
    EXPECT_TRUE(works(bystander, bystander.token));

    // The victim, refused, registers again (it no longer has a working
    // token): the thief is shut out in turn.
    Registered recovered = reg(1, "victim");
    EXPECT_EQ(recovered.id, victim.id);
    EXPECT_EQ(recovered.address, victim.address);
    EXPECT_FALSE(works(thief, thief.token));
    EXPECT_FALSE(works(victim, victim.token));
    EXPECT_TRUE(works(recovered, recovered.token));

    // Presenting any token but the current one, another node's included,
    // counts as presenting none.
    for (const std::string& other : {thief.token, bystander.token, testsupport::upperCase(recovered.token)}) {
        HttpReply r = post("/v1/register", registerBody(JoinKey, publicKeyFor(1)), bearerLine(other));
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.body.find(other), std::string::npos) << r.body;
        EXPECT_FALSE(works(recovered, recovered.token));
        recovered = reg(1);
    }

    // The holder of the current token keeps it, and the host name changes.
    HttpReply kept = post("/v1/register", registerBody(JoinKey, publicKeyFor(1), "renamed"),
                          bearerLine(recovered.token));
    ASSERT_EQ(kept.status, 200) << kept.raw;
    EXPECT_NE(kept.body.find("\"token\":\"" + recovered.token + "\""), std::string::npos) << kept.body;
    EXPECT_TRUE(works(recovered, recovered.token));
    EXPECT_EQ(store->Nodes()[0].hostname, "renamed");

    // The replacements were saved before they were answered.
    auto reopened = testsupport::openStore(dir->path());
    EXPECT_TRUE(reopened->Authorize({.nodeID = recovered.id, .token = recovered.token}));
    EXPECT_FALSE(reopened->Authorize({.nodeID = victim.id, .token = victim.token}));
    EXPECT_FALSE(reopened->Authorize({.nodeID = thief.id, .token = thief.token}));
}

// Registrations and endpoint changes that wait for their save hold no thread
// of the server: with a pool of one thread and every save held up, other
// requests are still answered, and the waiting ones are answered after the
// save.
TEST(ApiWhileSaving, WaitingChangesHoldNoThreadOfTheServer) {
    TempDir dir;
    auto gated = std::make_unique<testsupport::GatedFile>(dir.path());
    testsupport::GatedFile& file = *gated;
    auto store = std::move(*coord::Store::Open(std::move(gated)));
    ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok());
    ASSERT_TRUE(store->EnsureJoinKey(JoinKey).ok());
    auto registered = store->Register({.publicKey = publicKeyFor(100), .hostname = "known"});
    ASSERT_TRUE(registered.ok());
    const testsupport::NodeTexts known = testsupport::textsOf(**registered);
    const coord::API api{store.get(), "127.0.0.1:3478"};
    httpserve::ServerOptions options{"127.0.0.1:0"};
    options.threads = 1;
    httpserve::Server server(api.handler(), options);
    ASSERT_TRUE(server.listen().ok());
    std::thread serving([&] { server.serve().ignore(); });

    file.holdAfter(3);
    constexpr int waiting = 4;
    std::vector<HttpReply> answers(waiting + 1);
    std::vector<std::thread> clients;
    for (int i = 0; i < waiting; ++i) {
        clients.emplace_back([&, i] {
            answers[static_cast<std::size_t>(i)] =
                httpRequest(server.port(), "POST", "/v1/register", registerBody(JoinKey, publicKeyFor(i + 1)));
        });
    }
    clients.emplace_back([&] {
        answers[waiting] = httpRequest(server.port(), "POST", "/v1/endpoints?node=" + known.ID,
                                       R"({"public":"1.2.3.4:5"})", bearerLine(known.Token));
    });
    file.awaitStarted(4);
    // Every change is in memory, none saved yet.
    auto inMemory = [&] {
        return store->Range()->used == 1 + waiting && testsupport::netmapOf(*store, testsupport::authorized(*store, known))->self->publicEndpoint == "1.2.3.4:5";
    };
    while (!inMemory()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    HttpReply network = httpRequest(server.port(), "GET", "/v1/network");
    EXPECT_EQ(network.body, "{\"cidr\":\"100.64.0.0/24\",\"used\":5,\"free\":249}\n");
    HttpReply map = httpRequest(server.port(), "GET", "/v1/netmap?node=" + known.ID, "", bearerLine(known.Token));
    EXPECT_EQ(map.status, 200);
    EXPECT_NE(map.body.find("\"public\":\"1.2.3.4:5\""), std::string::npos) << map.body;
    EXPECT_LT(file.finished(), 4u);

    file.allowUpTo(SIZE_MAX);
    for (auto& c : clients) c.join();
    for (int i = 0; i < waiting; ++i) EXPECT_EQ(answers[static_cast<std::size_t>(i)].status, 200) << i;
    EXPECT_EQ(answers[waiting].status, 204);
    server.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(3));
    serving.join();
}

}  // namespace
