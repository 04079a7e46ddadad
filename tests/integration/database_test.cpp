// The server with its state in PostgreSQL: real processes on a throwaway
// cluster, one database per test.
#include "integration/metrics_scrape.h"
#include "support/event_lines.h"
#include "support/server_fixture.h"
#include "frame/frame.h"
#include "pgsql/conn.h"
#include "support/http_client.h"
#include "support/keys.h"
#include "support/pg_cluster.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::httpRequest;
using testsupport::Process;
using testsupport::publicKeyFor;
using testsupport::TempDir;

testsupport::RunResult runServer(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.try_emplace("TARNWICK_AUTH_KEY", Process::Unset);
    env.try_emplace("TARNWICK_DATABASE", Process::Unset);
    return testsupport::run(TARNWICK_SERVER_BIN, args, {env, ""});
}

// A serve process on a database; it may be the active server or a standby.
struct DbServer {
    DbServer(const std::string& database, const std::string& dataDir, const std::vector<std::string>& extra = {})
        : httpPort(testsupport::freeTcpPort()) {
        std::vector<std::string> args{"serve", "--database", database, "--data", dataDir, "--http",
                                      "127.0.0.1:" + std::to_string(httpPort), "--relay", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<Process>(
            TARNWICK_SERVER_BIN, args,
            Process::Options{{{"TARNWICK_AUTH_KEY", Process::Unset}, {"TARNWICK_DATABASE", Process::Unset}}, ""});
    }

    // Waits for the banner and the first HTTP answer.
    bool waitActive(std::chrono::milliseconds limit = 30s) {
        if (!process->waitForOutput("auth key: ", limit) || !process->waitForOutput("\n", 5s)) return false;
        std::smatch m;
        std::string out = process->out();
        if (std::regex_search(out, m, std::regex("auth key: (.*)\n"))) joinKey = m[1];
        if (std::regex_search(out, m, std::regex("relay: 127\\.0\\.0\\.1:(\\d+)\n"))) {
            relayPort = static_cast<std::uint16_t>(std::stoi(m[1]));
        }
        return testsupport::waitForAnswer(httpPort, "/v1/network").status != 0;
    }

    std::unique_ptr<Process> process;
    std::uint16_t httpPort;
    std::uint16_t relayPort = 0;
    std::string joinKey;
};

struct Registered {
    int status = 0;
    std::string id, token, address, body;
    int serial = 0;  // the number of the node's public key
};

// Registers key n, presenting `token` as the bearer token when not empty (a
// registered node keeps its token only when it presents it).
Registered registerNode(std::uint16_t port, const std::string& joinKey, int n, const std::string& hostname = "n",
                        const std::string& token = "") {
    auto r = httpRequest(port, "POST", "/v1/register",
                         R"({"authKey":")" + joinKey + R"(","publicKey":")" + publicKeyFor(n) +
                             R"(","hostname":")" + hostname + R"("})",
                         token.empty() ? "" : "Authorization: Bearer " + token + "\r\n");
    Registered out{r.status, "", "", "", r.body, n};
    std::smatch m;
    static const std::regex shape(R"re("nodeId":"([0-9a-f]{32})","token":"([0-9a-f]{64})","address":"([0-9.]+)")re");
    if (std::regex_search(r.body, m, shape)) out.id = m[1], out.token = m[2], out.address = m[3];
    return out;
}

// The status and body of the node's network map, without the relay address,
// whose port each server picks anew.
std::string netmap(std::uint16_t port, const Registered& node) {
    auto r = httpRequest(port, "GET", "/v1/netmap?node=" + node.id, "", "Authorization: Bearer " + node.token + "\r\n");
    return std::to_string(r.status) + " " + std::regex_replace(r.body, std::regex(R"("relay":"[^"]*")"), "");
}

class Database : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster_ = std::make_unique<testsupport::PgCluster>(); }
    static void TearDownTestSuite() { cluster_.reset(); }

    void SetUp() override {
        ASSERT_EQ(cluster_->failure(), "");
        url_ = cluster_->newDatabase();
        ASSERT_NE(url_, "");
    }

    void setRange(const std::string& cidr = "100.64.0.0/24") {
        auto r = runServer({"range", "set", "--database", url_, cidr});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The backend process of the session that holds the network's lock.
    std::string lockHolderPid() {
        auto admin = pgsql::Conn::open(url_);
        auto rows = admin->query("SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND granted");
        return rows.ok() && rows->count() == 1 ? rows->string(0, 0) : "";
    }

    // The fatal line of a command that would change the state while a server
    // of this machine is active on the database.
    static std::string activeServerLine() {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        return "a server is active on this database (tarnwick-server on " + std::string(host) +
               ", connected over a local socket); stop it first\n";
    }

    static inline std::unique_ptr<testsupport::PgCluster> cluster_;
    std::string url_;
    TempDir dir_;
};

// Range commands, serving, registering, endpoints and the network map on the
// database; a restart gives the same answers; the export is the file the file
// store writes for that state, and a file-store server on it answers alike.
TEST_F(Database, JourneyRestartAndExport) {
    auto shown = runServer({"range", "show"}, {{"TARNWICK_DATABASE", url_}});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "range: (not set)\n");
    auto set = runServer({"range", "set", "--database", url_, "100.64.0.5/24"});
    EXPECT_EQ(set.out, "range: 100.64.0.0/24\nused: 0\nfree: 254\n");

    std::vector<Registered> nodes;
    std::string mapBefore;
    {
        DbServer s(url_, dir_ / "ctl");
        ASSERT_TRUE(s.waitActive()) << s.process->err();
        for (int i = 0; i < 3; ++i) nodes.push_back(registerNode(s.httpPort, s.joinKey, i, "host" + std::to_string(i)));
        for (const auto& n : nodes) ASSERT_EQ(n.status, 200) << n.body;
        EXPECT_EQ(nodes[2].address, "100.64.0.3");
        auto ep = httpRequest(s.httpPort, "POST", "/v1/endpoints?node=" + nodes[1].id,
                              R"({"public":"198.51.100.7:41641","local":["10.0.0.2:41641",""]})",
                              "Authorization: Bearer " + nodes[1].token + "\r\n");
        EXPECT_EQ(ep.status, 204);
        mapBefore = netmap(s.httpPort, nodes[0]);
        EXPECT_NE(mapBefore.find("198.51.100.7:41641"), std::string::npos) << mapBefore;
        // The active server made its data directory, owner-only, for its
        // control channel, and removes the socket as it stops.
        struct stat st{};
        ASSERT_EQ(::stat((dir_ / "ctl").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(std::filesystem::exists(dir_ / "ctl/control.sock"));
        s.process->signal(SIGTERM);
        EXPECT_EQ(s.process->wait(), 0);
        EXPECT_FALSE(std::filesystem::exists(dir_ / "ctl/control.sock"));
    }
    DbServer again(url_, dir_ / "ctl");
    ASSERT_TRUE(again.waitActive()) << again.process->err();
    EXPECT_EQ(netmap(again.httpPort, nodes[0]), mapBefore);
    Registered back = registerNode(again.httpPort, again.joinKey, 1, "host1", nodes[1].token);
    EXPECT_EQ(std::tie(back.id, back.token, back.address), std::tie(nodes[1].id, nodes[1].token, nodes[1].address));
    EXPECT_EQ(runServer({"range", "show", "--database", url_}).out, "range: 100.64.0.0/24\nused: 3\nfree: 251\n");

    // Export works while the server is active.
    auto exported = runServer({"state", "export", "--database", url_, "--data", dir_ / "out/deep"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string file = testsupport::readAll(dir_ / "out/deep/state.json");
    struct stat st{};
    ASSERT_EQ(::stat((dir_ / "out/deep/state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir_ / "out/deep").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto refused = runServer({"state", "export", "--database", url_, "--data", dir_ / "out/deep"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, dir_ / "out/deep/state.json" + " already exists; export writes only a new state file\n");
    EXPECT_EQ(testsupport::readAll(dir_ / "out/deep/state.json"), file);

    // A file-store server on the export answers as the database server did,
    // and rewriting the file for the same state gives the same bytes but for
    // the last-seen time that the registration moved on.
    again.process->signal(SIGTERM);
    ASSERT_EQ(again.process->wait(), 0);
    servetest::RunningServer onFile = servetest::startServer(dir_ / "out/deep");
    EXPECT_EQ(netmap(onFile.httpPort, nodes[0]), mapBefore);
    Registered same = registerNode(onFile.httpPort, onFile.joinKey, 1, "host1", nodes[1].token);
    EXPECT_EQ(same.id, nodes[1].id);
    const std::regex seen(R"("lastSeen": \d+)");
    EXPECT_EQ(std::regex_replace(testsupport::readAll(dir_ / "out/deep/state.json"), seen, "T"),
              std::regex_replace(file, seen, "T"));
}

// A registration of a known key without the node's token replaces the token
// in the node's row before it is answered: the old token is refused by this
// server and by the next one.
TEST_F(Database, ReplacedTokenReachesTheRow) {
    setRange();
    Registered victim, thief;
    {
        DbServer s(url_, dir_ / "ctl");
        ASSERT_TRUE(s.waitActive()) << s.process->err();
        victim = registerNode(s.httpPort, s.joinKey, 1, "victim");
        thief = registerNode(s.httpPort, s.joinKey, 1, "thief");
        ASSERT_EQ(thief.status, 200) << thief.body;
        EXPECT_EQ(std::tie(thief.id, thief.address), std::tie(victim.id, victim.address));
        EXPECT_NE(thief.token, victim.token);
        auto admin = pgsql::Conn::open(url_);
        ASSERT_TRUE(admin.ok());
        auto rows = admin->query("SELECT token, hostname FROM nodes WHERE id = $1", {victim.id});
        ASSERT_TRUE(rows.ok() && rows->count() == 1);
        EXPECT_EQ(rows->string(0, 0), thief.token);
        EXPECT_EQ(rows->string(0, 1), "thief");
        EXPECT_EQ(netmap(s.httpPort, victim).substr(0, 4), "401 ");
        s.process->signal(SIGTERM);
        EXPECT_EQ(s.process->wait(), 0);
    }
    DbServer again(url_, dir_ / "ctl");
    ASSERT_TRUE(again.waitActive()) << again.process->err();
    EXPECT_EQ(netmap(again.httpPort, victim).substr(0, 4), "401 ");
    EXPECT_EQ(netmap(again.httpPort, thief).substr(0, 4), "200 ");
}

// The connection text may name a service of libpq's service file instead of
// holding host, user and password itself.
TEST_F(Database, ConnectionFromTheServiceFile) {
    std::string service = "[tarnwick]\n" + url_ + "\n";
    std::replace(service.begin(), service.end(), ' ', '\n');
    testsupport::writeAll(dir_ / "pg_service.conf", service);
    const std::map<std::string, std::string> env{{"PGSERVICEFILE", dir_ / "pg_service.conf"}};
    auto set = runServer({"range", "set", "--database", "service=tarnwick", "100.64.0.0/24"}, env);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(runServer({"range", "show", "--database", url_}).out, "range: 100.64.0.0/24\nused: 0\nfree: 254\n");
    auto viaUrl = runServer({"range", "show", "--database", "postgresql:///?service=tarnwick"}, env);
    EXPECT_EQ(viaUrl.out, "range: 100.64.0.0/24\nused: 0\nfree: 254\n") << viaUrl.err;
}

// Importing a state file and exporting it again gives the same bytes; import
// refuses a database that holds state, and a missing file.
TEST_F(Database, ImportExportRoundTrip) {
    servetest::ensureRange(dir_ / "src");
    {
        servetest::RunningServer s = servetest::startServer(dir_ / "src");
        for (int i = 0; i < 5; ++i) ASSERT_EQ(registerNode(s.httpPort, s.joinKey, i).status, 200);
        s.process->signal(SIGTERM);
        ASSERT_EQ(s.process->wait(), 0);
    }
    auto imported = runServer({"state", "import", "--data", dir_ / "src", "--database", url_});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported " + dir_ / "src/state.json" + ": 5 nodes\n");
    auto exported = runServer({"state", "export", "--database", url_, "--data", dir_ / "dst"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(testsupport::readAll(dir_ / "dst/state.json"), testsupport::readAll(dir_ / "src/state.json"));

    auto again = runServer({"state", "import", "--data", dir_ / "src", "--database", url_});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "the database already holds a network's state; import needs an empty one\n");
    auto missing = runServer({"state", "import", "--data", dir_ / "nowhere", "--database", cluster_->newDatabase()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nowhere/state.json"), std::string::npos) << missing.err;
}

// Bad databases end every command with PostgreSQL's message, status 1, and
// nothing written.
TEST_F(Database, BadDatabasesGiveTheServersMessage) {
    auto foreign = pgsql::Conn::open(url_);
    ASSERT_TRUE(foreign->exec("CREATE TABLE nodes (owner text)").ok());
    struct Case {
        std::string url;
        std::string message;
    };
    const Case cases[] = {
        {"postgresql://x@%zz/db", "database: invalid percent-encoded token: \"%zz\""},
        {"host=" + dir_.path() + " port=1", "database: connection to server on socket \"" + dir_.path() +
                                                "/.s.PGSQL.1\" failed: No such file or directory Is the server "
                                                "running locally and accepting connections on that socket?"},
        {url_ + " user=intruder", "role \"intruder\" does not exist"},
        {url_, "database: column \"seq\" does not exist"},
    };
    for (const auto& c : cases) {
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"serve", "--database", c.url, "--http", "127.0.0.1:0", "--relay", "127.0.0.1:0"},
                 {"range", "set", "--database", c.url, "100.64.0.0/24"},
                 {"range", "show", "--database", c.url}}) {
            auto r = runServer(args);
            EXPECT_EQ(r.status, 1) << args[0];
            EXPECT_EQ(r.out, "") << args[0];
            EXPECT_NE(r.err.find(c.message), std::string::npos) << args[0] << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    EXPECT_EQ(foreign->query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")->string(0, 0), "1");
}

// A second server stands by without binding anything (nor making its data
// directory for a control channel), an interrupt ends its wait cleanly, and
// range set refuses to write while a server is active.
TEST_F(Database, StandbyBindsNothingAndRangeSetIsRefusedWhileAServerIsActive) {
    setRange();
    DbServer active(url_, dir_.path());
    ASSERT_TRUE(active.waitActive()) << active.process->err();
    DbServer standby(url_, dir_ / "standby");
    ASSERT_TRUE(standby.process->waitForOutput("standing by: another server is active on this database\n", 30s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(httpRequest(standby.httpPort, "GET", "/v1/network").status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "standby"));
    EXPECT_EQ(standby.process->out(), "standing by: another server is active on this database\n");

    auto refused = runServer({"range", "set", "--database", url_, "10.0.0.0/8"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, activeServerLine());

    standby.process->signal(SIGINT);
    EXPECT_EQ(standby.process->wait(10s), 0);
    EXPECT_EQ(standby.process->err(), "event=server.standby\n");
}

// A standby's metrics listener answers from the start: health is 503 "standing
// by" and the metrics hold the process's families only, valid for the linter;
// once the standby took over, health is 200 and the server's families appear,
// and the commands act through it.
TEST_F(Database, StandbyAnswersHealthChecksUntilItTakesOver) {
    setRange();
    DbServer active(url_, dir_.path());
    ASSERT_TRUE(active.waitActive()) << active.process->err();
    const std::uint16_t metricsPort = testsupport::freeTcpPort();
    DbServer standby(url_, dir_.path(), {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
    ASSERT_TRUE(standby.process->waitForOutput("standing by", 30s)) << standby.process->err();

    auto health = httpRequest(metricsPort, "GET", "/healthz");
    EXPECT_EQ(health.status, 503);
    EXPECT_EQ(health.body, "standing by\n");
    const std::string standingBy = servetest::scrape(metricsPort);
    EXPECT_GT(servetest::sampleValue(standingBy, "process_start_time_seconds"), 1.6e9) << standingBy;
    EXPECT_TRUE(std::isnan(servetest::sampleValue(standingBy, "tarnwick_nodes"))) << standingBy;
    EXPECT_EQ(servetest::sampleValue(standingBy, R"(tarnwick_phase{phase="standing_by"})"), 1) << standingBy;
    const std::string file = dir_.path() + "/metrics.txt";
    std::ofstream(file) << standingBy;
    auto checked = testsupport::run("/bin/sh", {"-c", "promtool check metrics < '" + file + "'"});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

    active.process->signal(SIGKILL);
    active.process->wait();
    ASSERT_TRUE(standby.waitActive(10s)) << standby.process->err();
    for (int i = 0; i < 250 && health.status != 200; ++i) {
        std::this_thread::sleep_for(20ms);
        health = httpRequest(metricsPort, "GET", "/healthz");
    }
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");
    EXPECT_EQ(servetest::sampleValue(servetest::scrape(metricsPort), "tarnwick_nodes"), 0);
    // It replaced the control socket the killed server left, and the commands
    // act through it.
    auto rotated = runServer({"key", "rotate", "--database", url_, "--data", dir_.path()});
    EXPECT_EQ(rotated.status, 0) << rotated.err;
    // Its event log tells that it stood by, then became the active one.
    auto events = runServer({"events", "--data", dir_.path()});
    EXPECT_EQ(events.status, 0) << events.err;
    EXPECT_TRUE(std::regex_search(events.out, std::regex("^time=\\S+ event=server.standby\n"
                                                         "time=\\S+ event=server.active\n"
                                                         "time=\\S+ event=key.rotated key=network\n$")))
        << events.out;
}

// With no server active, the node and key commands work on the database
// itself, and a server started afterwards finds their changes.
TEST_F(Database, NodeAndKeyCommandsWorkOnTheDatabaseWithNoServer) {
    setRange();
    std::vector<Registered> nodes;
    std::string oldKey;
    {
        DbServer s(url_, dir_.path());
        ASSERT_TRUE(s.waitActive()) << s.process->err();
        for (int i = 0; i < 3; ++i) nodes.push_back(registerNode(s.httpPort, s.joinKey, i, "host" + std::to_string(i)));
        for (const auto& n : nodes) ASSERT_EQ(n.status, 200) << n.body;
        oldKey = s.joinKey;
        s.process->signal(SIGTERM);
        ASSERT_EQ(s.process->wait(), 0);
    }
    auto json = runServer({"nodes", "list", "--json"}, {{"TARNWICK_DATABASE", url_}});
    ASSERT_EQ(json.status, 0) << json.err;
    // When each node was last seen is kept in the rows; here it is the time
    // of its registration.
    const std::string seen = R"("lastSeen":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")";
    EXPECT_EQ(std::regex_replace(json.out, std::regex(seen), R"("lastSeen":"T")"),
              "[{\"id\":\"" + nodes[0].id + R"(","hostname":"host0","address":"100.64.0.1","public":"",)" +
                            R"("local":[],"lastSeen":"T","relay":false,"joinKey":"network","ephemeral":false},{"id":")" + nodes[1].id +
                            R"(","hostname":"host1","address":"100.64.0.2","public":"","local":[],"lastSeen":"T",)" +
                            R"("relay":false,"joinKey":"network","ephemeral":false},{"id":")" + nodes[2].id +
                            R"(","hostname":"host2","address":"100.64.0.3","public":"","local":[],"lastSeen":"T",)" +
                            "\"relay\":false,\"joinKey\":\"network\",\"ephemeral\":false}]\n");
    EXPECT_EQ(runServer({"key", "show", "--database", url_}).out, oldKey + "\n");

    auto removed = runServer({"nodes", "remove", "--database", url_, nodes[1].id});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed " + nodes[1].id + "\n");
    auto again = runServer({"nodes", "remove", "--database", url_, nodes[1].id});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("no node"), std::string::npos) << again.err;
    auto table = runServer({"nodes", "list", "--database", url_});
    EXPECT_EQ(table.out.find(nodes[1].id), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(nodes[2].id), std::string::npos) << table.out;

    auto rotated = runServer({"key", "rotate", "--database", url_});
    ASSERT_EQ(rotated.status, 0) << rotated.err;
    ASSERT_TRUE(std::regex_match(rotated.out, std::regex("[0-9a-f]{64}\n"))) << rotated.out;
    const std::string newKey = rotated.out.substr(0, 64);
    EXPECT_NE(newKey, oldKey);
    EXPECT_EQ(runServer({"key", "show", "--database", url_}).out, rotated.out);

    DbServer s(url_, dir_.path());
    ASSERT_TRUE(s.waitActive()) << s.process->err();
    EXPECT_EQ(s.joinKey, newKey);
    EXPECT_EQ(netmap(s.httpPort, nodes[1]).substr(0, 3), "401");
    EXPECT_EQ(netmap(s.httpPort, nodes[0]).substr(0, 3), "200");
    EXPECT_EQ(registerNode(s.httpPort, oldKey, 7).status, 401);
    Registered fresh = registerNode(s.httpPort, newKey, 7);
    EXPECT_EQ(fresh.status, 200) << fresh.body;
    EXPECT_EQ(fresh.address, nodes[1].address);
}

// While a server is active on the database, the commands that change the
// state refuse and say where that server is; reading still works.
TEST_F(Database, NodeChangesRefusedWhileAServerIsActive) {
    setRange();
    DbServer s(url_, dir_.path());
    ASSERT_TRUE(s.waitActive()) << s.process->err();
    Registered node = registerNode(s.httpPort, s.joinKey, 0);
    ASSERT_EQ(node.status, 200) << node.body;

    const std::vector<std::string> changes[] = {{"nodes", "remove", "--database", url_, node.id},
                                                {"key", "rotate", "--database", url_}};
    for (const auto& args : changes) {
        auto refused = runServer(args);
        EXPECT_EQ(refused.status, 1) << args[0];
        EXPECT_EQ(refused.out, "") << args[0];
        EXPECT_EQ(refused.err, activeServerLine()) << args[0];
    }
    auto listed = runServer({"nodes", "list", "--database", url_});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(node.id), std::string::npos) << listed.out;
    EXPECT_EQ(runServer({"key", "show", "--database", url_}).out, s.joinKey + "\n");
    EXPECT_EQ(netmap(s.httpPort, node).substr(0, 3), "200");
}

// With the active server's data directory in --data, the node and key
// commands act through that server: a removal and a rotation take effect in
// its memory at once and reach the database, and the list shows what only the
// running server knows.
TEST_F(Database, NodeAndKeyCommandsActThroughTheActiveServer) {
    setRange();
    DbServer s(url_, dir_.path());
    ASSERT_TRUE(s.waitActive()) << s.process->err();
    ASSERT_NE(s.relayPort, 0) << s.process->out();
    auto command = [&](std::vector<std::string> args) {
        args.insert(args.begin() + 2, {"--database", url_, "--data", dir_.path()});
        return runServer(args);
    };
    Registered a = registerNode(s.httpPort, s.joinKey, 1, "alpha"), b = registerNode(s.httpPort, s.joinKey, 2, "beta");
    ASSERT_EQ(b.status, 200) << b.body;
    testsupport::UdpClient relayClient;
    const ipv4::Endpoint relay{0x7f000001u, s.relayPort};
    const frame::ID rawA = *frame::parseID(a.id);
    relayClient.sendTo(relay, frame::encode({frame::TypeSession, rawA, {}, {a.token.begin(), a.token.end()}}));
    // The relay answers an address query after it has handled the session.
    relayClient.sendTo(relay, frame::encode({frame::TypeStun, {}, {}, {}}));
    ASSERT_TRUE(relayClient.receive());

    const std::string time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ";
    auto table = command({"nodes", "list"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_TRUE(std::regex_match(
        table.out, std::regex("ID {32}ADDRESS     HOSTNAME  PUBLIC  LOCAL  LAST SEEN             RELAY  KEY      EPHEMERAL\n" + a.id +
                              "  100\\.64\\.0\\.1  alpha     -       0      " + time + "  yes    network  no\n" + b.id +
                              "  100\\.64\\.0\\.2  beta      -       0      " + time + "  no     network  no\n")))
        << table.out;

    auto removed = command({"nodes", "remove", b.id});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed " + b.id + "\n");
    EXPECT_EQ(netmap(s.httpPort, b).substr(0, 3), "401");
    auto admin = pgsql::Conn::open(url_);
    EXPECT_EQ(admin->query("SELECT count(*) FROM nodes WHERE id = $1", {b.id})->string(0, 0), "0");
    EXPECT_EQ(registerNode(s.httpPort, s.joinKey, 3).address, b.address);
    auto again = command({"nodes", "remove", b.id});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "no node ID " + b.id + "\n");

    auto rotated = command({"key", "rotate"});
    ASSERT_EQ(rotated.status, 0) << rotated.err;
    EXPECT_EQ(rotated.err, "");
    ASSERT_TRUE(std::regex_match(rotated.out, std::regex("[0-9a-f]{64}\n"))) << rotated.out;
    const std::string newKey = rotated.out.substr(0, 64);
    EXPECT_NE(newKey, s.joinKey);
    EXPECT_EQ(registerNode(s.httpPort, s.joinKey, 4).status, 401);
    EXPECT_EQ(registerNode(s.httpPort, newKey, 4).status, 200);
    EXPECT_EQ(admin->query("SELECT auth_key FROM network")->string(0, 0), newKey);
    EXPECT_EQ(command({"key", "show"}).out, rotated.out);
    s.process->signal(SIGTERM);
    EXPECT_EQ(s.process->wait(), 0);
}

// A command acts only through the server active on its own database: with
// --data naming no server, a file-store server, or a server active on another
// database, a change refuses and says where the active server is, and a
// listing reads the database. With no server active on the database, such a
// --data is passed by and the command works on the database.
TEST_F(Database, CommandsActOnlyThroughTheActiveServerOfTheirDatabase) {
    setRange();
    servetest::ensureRange(dir_ / "files");
    servetest::RunningServer onFiles = servetest::startServer(dir_ / "files");
    Registered onFile = registerNode(onFiles.httpPort, onFiles.joinKey, 5);
    ASSERT_EQ(onFile.status, 200) << onFile.body;
    const std::string otherURL = cluster_->newDatabase();
    ASSERT_EQ(runServer({"range", "set", "--database", otherURL, "100.64.0.0/24"}).status, 0);
    DbServer other(otherURL, dir_ / "other");
    ASSERT_TRUE(other.waitActive()) << other.process->err();
    Registered onOther = registerNode(other.httpPort, other.joinKey, 6);
    ASSERT_EQ(onOther.status, 200) << onOther.body;

    Registered node;
    std::string key;
    {
        DbServer s(url_, dir_ / "active");
        ASSERT_TRUE(s.waitActive()) << s.process->err();
        node = registerNode(s.httpPort, s.joinKey, 0);
        ASSERT_EQ(node.status, 200) << node.body;
        key = s.joinKey;
        for (const std::string& dataDir : {dir_ / "elsewhere", dir_ / "files", dir_ / "other"}) {
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"nodes", "remove", node.id}, std::vector<std::string>{"key", "rotate"}}) {
                std::vector<std::string> full = args;
                full.insert(full.begin() + 2, {"--database", url_, "--data", dataDir});
                auto refused = runServer(full);
                EXPECT_EQ(refused.status, 1) << dataDir << " " << args[0];
                EXPECT_EQ(refused.out, "") << dataDir << " " << args[0];
                EXPECT_EQ(refused.err, activeServerLine()) << dataDir << " " << args[0];
            }
            auto listed = runServer({"nodes", "list", "--json", "--database", url_, "--data", dataDir});
            EXPECT_EQ(listed.status, 0) << listed.err;
            EXPECT_NE(listed.out.find(node.id + R"(","hostname":"n","address":"100.64.0.1")"), std::string::npos)
                << dataDir << ": " << listed.out;
            EXPECT_NE(listed.out.find(R"("relay":false)"), std::string::npos) << listed.out;
        }
        EXPECT_EQ(netmap(s.httpPort, node).substr(0, 3), "200");
        s.process->signal(SIGTERM);
        ASSERT_EQ(s.process->wait(), 0);
    }

    auto removed = runServer({"nodes", "remove", "--database", url_, "--data", dir_ / "files", node.id});
    EXPECT_EQ(removed.status, 0) << removed.err;
    auto rotated = runServer({"key", "rotate", "--database", url_, "--data", dir_ / "other"});
    EXPECT_EQ(rotated.status, 0) << rotated.err;
    auto admin = pgsql::Conn::open(url_);
    EXPECT_EQ(admin->query("SELECT count(*) FROM nodes")->string(0, 0), "0");
    EXPECT_EQ(admin->query("SELECT auth_key FROM network")->string(0, 0) + "\n", rotated.out);
    EXPECT_NE(rotated.out, key + "\n");
    // The servers that were passed by kept their state.
    EXPECT_EQ(registerNode(other.httpPort, other.joinKey, 6).id, onOther.id);
    EXPECT_EQ(registerNode(onFiles.httpPort, onFiles.joinKey, 5).id, onFile.id);
}

// Registrations run against the active server while it is killed at a random
// moment; the standby takes over, and every answered registration is there
// with its ID, token and address, no address given twice. A new standby
// joins for the next round.
TEST_F(Database, TakeoverAfterKillKeepsEveryAnsweredRegistration) {
    setRange("100.64.0.0/16");
    std::mt19937 rng(2024);
    std::vector<Registered> answered;
    std::mutex mu;
    std::atomic<int> next{1};
    auto admin = pgsql::Conn::open(url_);
    ASSERT_TRUE(admin.ok());

    auto active = std::make_unique<DbServer>(url_, dir_.path());
    ASSERT_TRUE(active->waitActive()) << active->process->err();
    for (int round = 0; round < 3; ++round) {
        auto standby = std::make_unique<DbServer>(url_, dir_.path());
        ASSERT_TRUE(standby->process->waitForOutput("standing by", 30s)) << standby->process->err();

        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c) {
            clients.emplace_back([&, port = active->httpPort, key = active->joinKey] {
                while (!stop) {
                    Registered r = registerNode(port, key, next++);
                    if (r.status != 200) continue;
                    std::lock_guard lock(mu);
                    answered.push_back(r);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 600)(rng)));
        active->process->signal(SIGKILL);
        stop = true;
        for (auto& t : clients) t.join();
        active->process->wait();

        ASSERT_TRUE(standby->waitActive(10s)) << "round " << round << ": " << standby->process->err();
        EXPECT_NE(standby->process->out().find("taking over: this server is now the active one\n"), std::string::npos);
        active = std::move(standby);

        std::lock_guard lock(mu);
        std::map<std::string, std::pair<std::string, std::string>> stored;
        auto rows = admin->query("SELECT id, token, address FROM nodes");
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        for (int i = 0; i < rows->count(); ++i) stored[rows->string(i, 0)] = {rows->string(i, 1), rows->string(i, 2)};
        std::set<std::string> addresses;
        for (const auto& a : answered) {
            EXPECT_TRUE(addresses.insert(a.address).second) << "address given twice: " << a.address;
            EXPECT_EQ(stored[a.id], std::make_pair(a.token, a.address)) << "round " << round << ": lost " << a.id;
        }
        // The new active server knows them too.
        for (std::size_t i = 0; i < answered.size(); i += std::max<std::size_t>(1, answered.size() / 8)) {
            Registered again =
                registerNode(active->httpPort, active->joinKey, answered[i].serial, "n", answered[i].token);
            EXPECT_EQ(std::tie(again.id, again.token, again.address),
                      std::tie(answered[i].id, answered[i].token, answered[i].address));
        }
    }
    EXPECT_GT(answered.size(), 3u);
}

// When the active server's session is terminated, it stops serving and exits
// with status 1 and a fatal line; the standby takes over, control channel
// included.
TEST_F(Database, LostSessionEndsTheActiveServer) {
    setRange();
    DbServer active(url_, dir_.path());
    ASSERT_TRUE(active.waitActive()) << active.process->err();
    Registered node = registerNode(active.httpPort, active.joinKey, 7);
    ASSERT_EQ(node.status, 200);
    DbServer standby(url_, dir_.path());
    ASSERT_TRUE(standby.process->waitForOutput("standing by", 30s));

    std::string pid = lockHolderPid();
    ASSERT_NE(pid, "");
    auto admin = pgsql::Conn::open(url_);
    ASSERT_TRUE(admin->exec("SELECT pg_terminate_backend($1::integer)", {pid}).ok());

    EXPECT_EQ(active.process->wait(10s), 1);
    EXPECT_EQ(testsupport::withoutEventLines(active.process->err()).rfind("database session lost: database: ", 0), 0u)
        << active.process->err();
    EXPECT_EQ(httpRequest(active.httpPort, "GET", "/v1/network").status, 0);
    ASSERT_TRUE(standby.waitActive(10s)) << standby.process->err();
    EXPECT_EQ(netmap(standby.httpPort, node).rfind("200 ", 0), 0u);
    // The control channel in the shared data directory is the new server's.
    auto removed = runServer({"nodes", "remove", "--database", url_, "--data", dir_.path(), node.id});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(netmap(standby.httpPort, node).rfind("401 ", 0), 0u);
}

// A server that lost its session but has not stopped yet still takes
// connections on the control socket: the server taking over waits for it to
// go, then serves the channel itself.
TEST_F(Database, TakeoverWaitsForTheControlChannelOfAServerThatIsStopping) {
    setRange();
    DbServer active(url_, dir_.path());
    ASSERT_TRUE(active.waitActive()) << active.process->err();
    Registered node = registerNode(active.httpPort, active.joinKey, 7);
    ASSERT_EQ(node.status, 200) << node.body;
    DbServer standby(url_, dir_.path());
    ASSERT_TRUE(standby.process->waitForOutput("standing by", 30s));

    // Frozen, the active server cannot notice that its session has ended.
    const std::string pid = lockHolderPid();
    ASSERT_NE(pid, "");
    active.process->signal(SIGSTOP);
    auto admin = pgsql::Conn::open(url_);
    ASSERT_TRUE(admin->exec("SELECT pg_terminate_backend($1::integer)", {pid}).ok());
    ASSERT_TRUE(standby.process->waitForOutput("taking over", 30s)) << standby.process->err();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(standby.process->out().find("auth key: "), std::string::npos) << standby.process->out();

    active.process->signal(SIGCONT);
    EXPECT_EQ(active.process->wait(10s), 1);
    ASSERT_TRUE(standby.waitActive(15s)) << standby.process->err();
    auto removed = runServer({"nodes", "remove", "--database", url_, "--data", dir_.path(), node.id});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(netmap(standby.httpPort, node).rfind("401 ", 0), 0u);
}

// Many clients registering at once never receive one address twice, and
// every answered node has its row.
TEST_F(Database, ConcurrentRegistrationsNeverShareAnAddress) {
    setRange("100.64.0.0/20");
    DbServer s(url_, dir_.path());
    ASSERT_TRUE(s.waitActive()) << s.process->err();
    std::vector<Registered> answered(256);
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&, c] {
            for (int i = c; i < 256; i += 16) answered[i] = registerNode(s.httpPort, s.joinKey, 1000 + i);
        });
    }
    for (auto& t : clients) t.join();
    std::set<std::string> addresses;
    for (const auto& a : answered) {
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_TRUE(addresses.insert(a.address).second) << a.address;
    }
    auto admin = pgsql::Conn::open(url_);
    EXPECT_EQ(admin->query("SELECT count(DISTINCT address) FROM nodes")->string(0, 0), "256");
    s.process->signal(SIGTERM);
    EXPECT_EQ(s.process->wait(), 0);
}

}  // namespace
