// The server while nodes join: a client registers new nodes on each of 64
// connections back to back, while one more client asks GET /v1/network on a
// kept-alive connection and two nodes stream data through the relay at
// 10,000 datagrams a second as 1,000 session renewals a second go on. Each
// run measures a quiet phase and then a storm phase, in rounds (3 unless
// --rounds says otherwise), the server still running; each figure of the
// summary is the median over the rounds, so that one round in which the
// machine's other work took the processors does not decide it (every round's
// figures are printed). The reference for registrations is one plain
// write+fsync+rename of the same state file per registration, measured in the
// same run; with --before, an earlier build of the server runs the same
// scenario first.
//
//   storm_bench --server=PATH [--before=PATH] [--nodes=N] [--clients=N] [--seconds=S]
//               [--rounds=N] [--quick] [--summary=FILE]

#include "fsys/files.h"
#include "http/kept_alive.h"
#include "http/pinned_process.h"
#include "storm/relay_load.h"
#include "store/plain_save.h"
#include "store/priority.h"
#include "store/state_fixture.h"
#include "store/summary.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tarnwick;

namespace {

using Clock = std::chrono::steady_clock;
using benchhttp::KeptAlive;
using benchstorm::RelayFigures;

// seconds is the length of one phase, so the defaults give each server 3 rounds of 2 phases of 4
// seconds, which is 24 seconds of load before the relay's waits for stragglers are added. An empty
// before means that no earlier build is run.
struct Plan {
    std::string server, before;
    std::size_t nodes = 100000;
    int clients = 64;
    double seconds = 4;
    int rounds = 3;
    std::string summary;
};

// The two rates count answers of status 200 that came by the end of the phase. slowestNetwork also
// takes in later answers and other non-zero statuses, so a request held up past the end still
// shows.
struct Phase {
    double networkPerSecond = 0;
    double slowestNetwork = 0;  // seconds
    double registrationsPerSecond = 0;
    RelayFigures relay;
};

// Does not return, and callers rely on that: main reads the state text right after the check that
// may call die.
void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Plain write+fsync+rename of the state file's bytes, per second.
double plainSavesPerSecond(const std::string& text) {
    // The loop runs for at least 5 saves and at least one second. With saves of 0.4 s it stops
    // after 5, at 2 s, and gives 2.5/s; with saves of 10 ms it stops after about 100.
    testsupport::TempDir dir;
    const auto start = Clock::now();
    int saves = 0;
    while (saves < 5 || Clock::now() - start < std::chrono::seconds(1)) {
        if (!benchstate::plainSave(dir.path(), text)) die("plain save failed");
        ++saves;
    }
    return saves / std::chrono::duration<double>(Clock::now() - start).count();
}

std::string registerRequest(const std::string& joinKey, std::uint64_t serial) {
    // joinKey goes into the JSON as it is, so it must hold no quote, backslash or control
    // character.
    const std::string body = R"({"authKey":")" + joinKey + R"(","publicKey":")" + benchstate::publicKeyFor(serial) +
                             R"(","hostname":"storm"})";
    // The connection carries further requests, so Content-Length must be the body's exact byte
    // count for the server to find where the next one starts.
    return "POST /v1/register HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One phase: the network client and the relay load, with `clients`
// registering clients when clients > 0.
Phase runPhase(const Plan& plan, std::uint16_t httpPort, benchstorm::RelayLoad& relay, const std::string& joinKey,
               int clients, std::atomic<std::uint64_t>& serial) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> registered{0};
    // Only answers up to this moment count towards the rates, since relay.run goes on past
    // plan.seconds to wait for stragglers while the clients are still asking. That is why the
    // rates below divide by plan.seconds and not by the time really taken.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(plan.seconds));

    std::vector<std::unique_ptr<KeptAlive>> connections;
    // Connection 0 belongs to the network client and the others to one registering client each, so
    // no two client threads share one. A quiet phase, with clients at 0, opens just the first.
    for (int c = 0; c < clients + 1; ++c) connections.push_back(std::make_unique<KeptAlive>(httpPort));

    Phase phase;
    // Needs no atomic: until the join only the network thread touches it and slowestNetwork, and
    // the relay's figures go to a different member of phase.
    std::uint64_t networkAnswers = 0;
    std::thread network([&] {
        const std::string request = "GET /v1/network HTTP/1.1\r\nHost: bench\r\n\r\n";
        while (!stop.load()) {
            const auto asked = Clock::now();
            const int status = connections[0]->exchange(request);
            const auto answered = Clock::now();
            if (status == 200 && answered <= end) ++networkAnswers;
            if (status != 0) {
                phase.slowestNetwork =
                    std::max(phase.slowestNetwork, std::chrono::duration<double>(answered - asked).count());
            }
        }
    });
    std::vector<std::thread> registering;
    for (int c = 1; c <= clients; ++c) {
        // c is captured by value because the loop goes on changing it while the thread runs.
        registering.emplace_back([&, c] {
            while (!stop.load()) {
                // fetch_add hands each request a serial of its own, even when several clients ask
                // at once.
                const int status = connections[static_cast<std::size_t>(c)]->exchange(
                    registerRequest(joinKey, serial.fetch_add(1)));
                if (status == 200 && Clock::now() <= end) ++registered;
            }
        });
    }
    // Runs on this thread and so sets the length of the phase; the clients work beside it until it
    // returns.
    phase.relay = relay.run(plan.seconds, 10000, 1000);
    // stop is set before the connections are cut, so that a client whose exchange then returns
    // leaves its loop instead of asking again. The counters are read only after the joins, when no
    // thread can change them.
    stop = true;
    for (auto& c : connections) c->cut();
    network.join();
    for (auto& t : registering) t.join();
    phase.networkPerSecond = static_cast<double>(networkAnswers) / plan.seconds;
    phase.registrationsPerSecond = static_cast<double>(registered.load()) / plan.seconds;
    return phase;
}

void printPhase(const char* server, const char* name, const Phase& p) {
    // The min keeps the unsigned subtraction from wrapping should more arrive than was sent: 10
    // sent and 12 received give 10 - 10 = 0 lost.
    std::printf("  %-9s %-6s registrations %8.1f/s | GET /v1/network %8.0f/s, slowest %7.3f s | relay sent %llu "
                "lost %llu, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                server, name, p.registrationsPerSecond, p.networkPerSecond, p.slowestNetwork,
                static_cast<unsigned long long>(p.relay.sent),
                static_cast<unsigned long long>(p.relay.sent - std::min(p.relay.sent, p.relay.received)),
                p.relay.p50, p.relay.p99, p.relay.max);
    std::fflush(stdout);
}

// quiet[i] and storm[i] must come from the same round, as summarize pairs them by index.
struct Result {
    std::vector<Phase> quiet, storm;  // one of each per round
};

Result runServer(const Plan& plan, const char* label, const std::string& binary, const benchstate::StateFixture& fixture,
                 const std::string& stateText) {
    // Each server starts from the same state text in a directory of its own, so nothing that one
    // server registered reaches the next. Declared before the server, the directory is also
    // destroyed after it.
    testsupport::TempDir dir;
    if (auto err = fsys::writeFileSynced(dir / "state.json", stateText); !err.ok()) die(err.message());
    const std::uint16_t httpPort = benchhttp::freePort(), relayPort = benchhttp::freeUdpPort();
    testsupport::Process::Options options;
    options.env["TARNWICK_AUTH_KEY"] = testsupport::Process::Unset;
    testsupport::Process server(binary,
                                {"serve", "--data", dir.path(), "--http", "127.0.0.1:" + std::to_string(httpPort),
                                 "--relay", "127.0.0.1:" + std::to_string(relayPort)},
                                options);
    // Keeps the server's start-up out of the first phase and makes sure it is running before
    // relay.open tries the relay.
    benchhttp::awaitAnswer(httpPort, "/v1/network");

    const auto& nodes = fixture.state.Nodes;
    auto relayNode = [&](std::size_t i) {
        auto id = frame::parseID(nodes[i].ID);
        return benchstorm::RelayNode{*id, nodes[i].Token};
    };
    std::vector<benchstorm::RelayNode> renewers;
    // Nodes 0 and 1 stream, so the renewers are nodes 2 to 1001 at most: 1,000 of them, each
    // renewing about once a second at 1,000 renewals a second. With 3 nodes, the fewest that
    // planFrom allows, node 2 is the only renewer.
    for (std::size_t i = 2; i < std::min<std::size_t>(nodes.size(), 1002); ++i) renewers.push_back(relayNode(i));
    benchstorm::RelayLoad relay(relayPort, relayNode(0), relayNode(1), std::move(renewers));
    if (!relay.open()) die(std::string(label) + ": the relay does not forward");

    // Static, so that a second server goes on from where the first one's serials ended and none is
    // used twice in a run.
    static std::atomic<std::uint64_t> serial{std::uint64_t{1} << 40};
    Result r;
    for (int round = 0; round < plan.rounds; ++round) {
        // The server is not restarted between rounds, so a later quiet phase also carries the
        // nodes that earlier storms added.
        r.quiet.push_back(runPhase(plan, httpPort, relay, fixture.state.JoinKey, 0, serial));
        printPhase(label, "quiet", r.quiet.back());
        r.storm.push_back(runPhase(plan, httpPort, relay, fixture.state.JoinKey, plan.clients, serial));
        printPhase(label, "storm", r.storm.back());
    }
    server.signal(SIGINT);
    server.wait(std::chrono::seconds(60));
    return r;
}

// The median over the rounds of one figure of a phase.
template <class Figure>
double medianOver(const std::vector<Phase>& phases, Figure figure) {
    // planFrom insists on at least one round, so there is a value to take the median of.
    std::vector<double> values;
    for (const Phase& p : phases) values.push_back(figure(p));
    return benchstate::median(std::move(values));
}

void summarize(const Plan& plan, const Result& r, double plainRate) {
    using benchstate::appendSummary, benchstate::withUnit;
    const std::string size = benchstate::nodeCount(plan.nodes);
    const double registrations = medianOver(r.storm, [](const Phase& p) { return p.registrationsPerSecond; });
    // With plain saves at 50/s, 1,200 registrations a second give 24 and meet the target, while
    // 900 give 18 and miss it.
    const double regRatio = registrations / plainRate;
    appendSummary(plan.summary, {"registrations, " + std::to_string(plan.clients) + " clients, vs plain saves", size,
                                 withUnit(registrations, "/s"),
                                 "plain write+fsync+rename " + withUnit(plainRate, "/s"), regRatio, ">= 20",
                                 regRatio >= 20});

    // Each storm against the quiet phase just before it.
    std::vector<double> netRatios;
    // The median is taken of the ratios, not the ratio of the medians. Storms of 400, 500 and 900
    // against quiet rates of 1000, 500 and 1000 give 0.4, 1 and 0.9, so 0.9, where the medians 500
    // and 1000 would give 0.5. The ratio in the row can therefore differ from that of the two
    // rates beside it.
    for (std::size_t i = 0; i < r.storm.size(); ++i) {
        netRatios.push_back(r.storm[i].networkPerSecond / r.quiet[i].networkPerSecond);
    }
    const double netRatio = benchstate::median(netRatios);
    const double stormRate = medianOver(r.storm, [](const Phase& p) { return p.networkPerSecond; });
    const double quietRate = medianOver(r.quiet, [](const Phase& p) { return p.networkPerSecond; });
    const double slowest = medianOver(r.storm, [](const Phase& p) { return p.slowestNetwork; });
    appendSummary(plan.summary, {"GET /v1/network during registrations vs quiet", size,
                                 withUnit(stormRate, "req/s") + ", slowest " + benchstate::duration(slowest),
                                 "quiet " + withUnit(quietRate, "req/s"), netRatio, ">= 0.5", netRatio >= 0.5});

    // Nothing may be lost in any round; the longest delay of all rounds is shown.
    std::uint64_t lost = 0;
    double longest = 0;
    for (const Phase& p : r.storm) {
        lost += p.relay.sent - std::min(p.relay.sent, p.relay.received);
        longest = std::max(longest, p.relay.max);
    }
    const double p99 = medianOver(r.storm, [](const Phase& p) { return p.relay.p99; });
    const double quietP99 = medianOver(r.quiet, [](const Phase& p) { return p.relay.p99; });
    char figure[96], reference[64];
    std::snprintf(figure, sizeof figure, "p99 %.2f ms, max %.2f ms, lost %llu", p99, longest,
                  static_cast<unsigned long long>(lost));
    std::snprintf(reference, sizeof reference, "quiet p99 %.2f ms", quietP99);
    // This row has no ratio, as it is judged by fixed limits. Storm p99s of 4, 6 and 30 ms have
    // the median 6 and pass, but a single datagram lost in any storm fails the row.
    appendSummary(plan.summary, {"relayed data during registrations (one-way)", size, figure, reference, std::nullopt,
                                 "p99 <= 10 ms, none lost", p99 <= 10 && lost == 0});
}

Plan planFrom(int argc, char** argv) {
    Plan plan;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) { return arg.substr(std::string(name).size()); };
        if (arg == "--quick") {
            // Arguments apply in order, so --quick replaces sizes given before it and yields to
            // those after it: --quick --nodes=500 runs 500 nodes, --nodes=500 --quick runs 10,000.
            plan.nodes = 10000;
            plan.seconds = 2;
            plan.rounds = 1;
        } else if (arg.starts_with("--server=")) {
            plan.server = value("--server=");
        } else if (arg.starts_with("--before=")) {
            plan.before = value("--before=");
        } else if (arg.starts_with("--nodes=")) {
            plan.nodes = std::strtoul(value("--nodes=").c_str(), nullptr, 10);
        } else if (arg.starts_with("--clients=")) {
            plan.clients = std::atoi(value("--clients=").c_str());
        } else if (arg.starts_with("--seconds=")) {
            plan.seconds = std::atof(value("--seconds=").c_str());
        } else if (arg.starts_with("--rounds=")) {
            plan.rounds = std::atoi(value("--rounds=").c_str());
        } else if (arg.starts_with("--summary=")) {
            plan.summary = value("--summary=");
        } else {
            die("unknown argument " + arg);
        }
    }
    // Text that is not a number converts to 0, so --clients=abc ends here as well.
    if (plan.server.empty() || plan.nodes < 3 || plan.clients < 1 || plan.seconds <= 0 || plan.rounds < 1) {
        die("usage: storm_bench --server=PATH [--before=PATH] [--nodes=N] [--clients=N] [--seconds=S] [--rounds=N] "
            "[--quick] [--summary=FILE]");
    }
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    const Plan plan = planFrom(argc, argv);
    // The servers started later inherit it, as do the load's threads.
    const std::string priority = benchstate::raisePriority();
    std::printf("making a state of %zu nodes\n", plan.nodes);
    std::fflush(stdout);
    auto fixture = benchstate::makeState(plan.nodes);
    auto text = fsys::readFile(fixture->dir / "state.json");
    if (!text.ok()) die(text.error().message());
    // Measured before any server starts, so that none competes with the reference for the disk.
    const double plainRate = plainSavesPerSecond(*text);
    std::printf("%zu nodes, %d registering clients, %.1f s per phase, %s; plain write+fsync+rename of the %s state "
                "file: %.1f/s\n",
                plan.nodes, plan.clients, plan.seconds, priority.c_str(),
                benchstate::bytes(static_cast<double>(text->size())).c_str(), plainRate);
    // The earlier build's figures are printed phase by phase and its Result is dropped; the
    // summary covers only plan.server.
    if (!plan.before.empty()) runServer(plan, "before", plan.before, *fixture, *text);
    const Result r = runServer(plan, "tarnwick", plan.server, *fixture, *text);
    summarize(plan, r, plainRate);
    // A missed target does not change the exit status; it shows only in the summary rows.
    return 0;
}
