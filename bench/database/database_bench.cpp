// The server with its state in PostgreSQL beside the file store, in one run:
// registrations per second from 64 concurrent clients over a state of many
// nodes (the database writes one row per registration, the file store the
// whole file), and the time a standby takes to serve after the active server
// is killed. The cluster commits durably (fsync on), as the file store does.
//
//   database_bench --server=PATH [--quick] [--nodes=N] [--summary=FILE]

#include "store/state_fixture.h"
#include "store/summary.h"
#include "support/http_client.h"
#include "support/pg_cluster.h"
#include "support/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Defaults for a full run. Where two arguments set the same field the later one wins: "--quick
// --nodes=5000" runs 5000 nodes, "--nodes=5000 --quick" runs 10000.
struct Plan {
    std::string server;
    std::size_t nodes = 100000;
    std::chrono::seconds storm{6};
    int takeovers = 3;
    std::string summary;
};

// The summary row in registrations() spells out 64 in its label, so the two must change together.
constexpr int Clients = 64;

void fail(const std::string& what) {
    std::fprintf(stderr, "database_bench: %s\n", what.c_str());
    std::exit(1);
}

// Owning the process through a unique_ptr makes this movable but not copyable, and takeover()
// relies on the move to turn a standby into the active server.
struct Server {
    std::unique_ptr<testsupport::Process> process;
    std::uint16_t port;
};

// Returns as soon as the process is launched, so a caller must wait with awaitAnswer(), or for a
// line of output, before it counts on the server. TARNWICK_DATABASE is unset so that the store
// follows from storeArgs and not from the environment the benchmark runs in.
Server start(const Plan& plan, std::vector<std::string> storeArgs) {
    Server s{nullptr, testsupport::freeTcpPort()};
    std::vector<std::string> args{"serve", "--http", "127.0.0.1:" + std::to_string(s.port), "--relay", "127.0.0.1:0"};
    args.insert(args.end(), storeArgs.begin(), storeArgs.end());
    s.process = std::make_unique<testsupport::Process>(
        plan.server, args,
        testsupport::Process::Options{{{"TARNWICK_AUTH_KEY", "bench-key"},
                                       {"TARNWICK_DATABASE", testsupport::Process::Unset}},
                                      ""});
    return s;
}

bool answers(std::uint16_t port) { return testsupport::httpRequest(port, "GET", "/v1/network").status == 200; }

// Asks again after a pause of 10 ms, so a measured takeover can come out longer by about one pause
// and one request. Running out of time ends the whole benchmark with the server's error output.
void awaitAnswer(const Server& s, std::chrono::seconds limit) {
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
        if (answers(s.port)) return;
    }
    fail("server did not answer: " + s.process->err());
}

// New nodes registered by Clients clients at once for the storm's length;
// gives registrations answered 200 per second.
double storm(const Plan& plan, const Server& s, std::uint64_t firstSerial) {
    // One counter shared by all clients gives each request a serial of its own, so no two threads
    // send the same one.
    std::atomic<std::uint64_t> next{firstSerial};
    std::atomic<long> answered{0}, failed{0};
    const auto deadline = Clock::now() + plan.storm;
    const auto started = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&] {
            while (Clock::now() < deadline) {
                std::string body = R"({"authKey":"bench-key","publicKey":")" + benchstate::publicKeyFor(next++) +
                                   R"(","hostname":"bench"})";
                int status = testsupport::httpRequest(s.port, "POST", "/v1/register", body).status;
                (status == 200 ? answered : failed)++;
            }
        });
    }
    for (auto& t : clients) t.join();
    // A request begun before the deadline may finish after it and still counts, so the divisor is
    // the time until the last client ended and not plan.storm: 12000 answers in 6.05 s give 1983
    // per second.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (failed > 0) std::printf("  %ld registrations failed\n", failed.load());
    return static_cast<double>(answered) / seconds;
}

void stop(Server& s) {
    s.process->signal(SIGTERM);
    // Waiting for the exit keeps a stopping server from competing with the next one measured.
    if (!s.process->wait(30s)) fail("server did not stop");
}

void registrations(const Plan& plan, const benchstate::StateFixture& fixture, const std::string& database) {
    testsupport::TempDir fileDir;
    // The storm adds nodes to the stored state, so the server gets a copy and the fixture stays as
    // it was made.
    std::filesystem::copy_file(fixture.dir / "state.json", fileDir / "state.json");
    Server onFile = start(plan, {"--data", fileDir.path()});
    awaitAnswer(onFile, 60s);
    const double fileRate = storm(plan, onFile, 1u << 30);
    stop(onFile);

    // The data directory of a server on a database holds its control socket.
    testsupport::TempDir channelDir;
    Server onDatabase = start(plan, {"--database", database, "--data", channelDir.path()});
    awaitAnswer(onDatabase, 60s);
    // Starts 2^30 serials above the file store's storm. The u matters: 2u << 30 is 2147483648,
    // which fits an unsigned 32-bit value but not a signed one.
    const double databaseRate = storm(plan, onDatabase, 2u << 30);
    stop(onDatabase);

    std::printf("registrations/s from %d clients at %zu nodes: PostgreSQL %.0f, file store %.0f\n", Clients,
                plan.nodes, databaseRate, fileRate);
    benchstate::appendSummary(plan.summary,
                              {"registrations/s, 64 clients: PostgreSQL vs file store",
                               benchstate::nodeCount(plan.nodes), benchstate::withUnit(databaseRate, "/s"),
                               benchstate::withUnit(fileRate, "/s"), databaseRate / fileRate, ">= 1",
                               databaseRate >= fileRate});
}

// The active server is killed while a standby waits; the time until the
// standby answers, its load of the whole state included.
void takeover(const Plan& plan, const std::string& database) {
    testsupport::TempDir channelDir;
    // Runs after registrations(), so the database holds the imported nodes and those its storm
    // added.
    Server active = start(plan, {"--database", database, "--data", channelDir.path()});
    awaitAnswer(active, 60s);
    std::vector<double> times;
    for (int round = 0; round < plan.takeovers; ++round) {
        Server standby = start(plan, {"--database", database, "--data", channelDir.path()});
        // Killing the active server before the standby is waiting would count the standby's
        // start-up in the takeover time.
        if (!standby.process->waitForOutput("standing by", 30s)) fail("no standby: " + standby.process->err());
        const auto killed = Clock::now();
        active.process->signal(SIGKILL);
        awaitAnswer(standby, 30s);
        times.push_back(std::chrono::duration<double>(Clock::now() - killed).count());
        // Collects the killed process before the move below replaces it. The standby then serves
        // as the next round's active server, so three rounds start four servers in all.
        active.process->wait();
        active = std::move(standby);
    }
    stop(active);
    // There is a largest element to read because parse() leaves takeovers at 3 or 2, so times is
    // not empty.
    const double worst = *std::max_element(times.begin(), times.end());
    std::printf("takeover after SIGKILL at %zu nodes: median %.2f s, worst %.2f s over %d rounds\n", plan.nodes,
                benchstate::median(times), worst, plan.takeovers);
    benchstate::appendSummary(plan.summary,
                              {"takeover after SIGKILL of the active server (worst of " +
                                   std::to_string(plan.takeovers) + ")",
                               benchstate::nodeCount(plan.nodes), benchstate::duration(worst), "5 s limit",
                               worst / 5.0, "<= 1", worst <= 5.0});
}

Plan parse(int argc, char** argv) {
    Plan plan;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Gives the text after "--name=", or null when arg is another option. The pointer goes
        // into argv, so it outlives arg. "--server=" gives an empty string and not null, and is
        // caught by the check after the loop.
        auto value = [&](const char* name) -> const char* {
            std::string prefix = std::string("--") + name + "=";
            return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        if (const char* v = value("server")) {
            plan.server = v;
        } else if (const char* v = value("summary")) {
            plan.summary = v;
        } else if (const char* v = value("nodes")) {
            plan.nodes = std::strtoul(v, nullptr, 10);
        } else if (arg == "--quick") {
            plan.nodes = 10000;
            plan.storm = 3s;
            plan.takeovers = 2;
        } else {
            fail("unknown argument " + arg);
        }
    }
    if (plan.server.empty()) fail("--server=PATH is needed");
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    const Plan plan = parse(argc, argv);
    testsupport::PgCluster cluster({.durable = true});
    if (!cluster.failure().empty()) fail(cluster.failure());
    const std::string database = cluster.newDatabase();

    // Both stores start from this one fixture: the import fills the database from its directory,
    // and registrations() copies its state.json.
    auto fixture = benchstate::makeState(plan.nodes);
    const auto importStart = Clock::now();
    auto imported = testsupport::run(plan.server, {"state", "import", "--data", fixture->dir.path(), "--database",
                                                   database}, {}, 600s);
    if (imported.status != 0) fail("import: " + imported.err);
    std::printf("state import of %zu nodes: %.1f s\n", plan.nodes,
                std::chrono::duration<double>(Clock::now() - importStart).count());

    registrations(plan, *fixture, database);
    takeover(plan, database);
    return 0;
}
