// Requests per second and latency of the HTTP API under wrk, side by side
// with references that send the same bytes:
//   GET /v1/netmap at 100, 1,000 and 10,000 nodes, against the constant
//     server (the same serving layer answering a body built in advance);
//   GET /v1/netmap answered 304 (If-None-Match with the map's ETag) at
//     1,000 nodes, against GET /v1/network on the same server;
//   GET /v1/network against the constant server, nginx and (when --go names
//     it) the standard library server of Go, and with the server counting
//     (--metrics) against it not counting;
//   GET /v1/network on one connection: the median over rounds of each
//     round's median latency, against nginx and Go.
// Every server runs pinned to CPU 0 and the load to CPU 1: wrk, or for
// answers over 1 MiB the benchmark's own reader (see http/load.h), all at
// the priority that the benchmark raises itself to. Each round measures
// every server once, in turns; the best round of each counts.
//
//   http_bench --server=PATH [--quick] [--network-only] [--seconds=S] [--rounds=N] [--summary=FILE]
//              [--wrk=PATH] [--nginx=PATH] [--go=PATH]
//   http_bench constant PORT PATH BODYFILE    (the constant server, started by the benchmark)
//   http_bench load PORT CONNECTIONS SECONDS TARGET [HEADER...]    (the own reader, likewise)

#include "fsys/files.h"
#include "http/constant_server.h"
#include "http/load.h"
#include "http/nginx_server.h"
#include "http/pinned_process.h"
#include "support/http_client.h"
#include "store/priority.h"
#include "store/state_fixture.h"
#include "store/summary.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

using benchhttp::Generator;
using benchhttp::LoadResult;

// Answers larger than this are read by the benchmark's own reader, not wrk.
constexpr std::size_t LargeAnswer = 1 << 20;

struct Plan {
    std::string server;  // the tarnwick-server program
    std::string self;    // this program, which also runs the constant server
    std::string nginx = "/usr/sbin/nginx";
    std::string go;      // bench/http/go_server built, when Go is installed
    bool networkOnly = false;  // only the GET /v1/network measurements
    std::vector<std::size_t> sizes{100, 1000, 10000};
    std::size_t networkSize = 1000;
    int rounds = 3;
    benchhttp::LoadOptions load;
    std::string summary;
};

// One server under load: how to reach it, what to ask when it is not the
// round's common request, and its best round so far.
struct Contender {
    std::string name;
    std::uint16_t port;
    LoadResult best;
    std::string target{};
    std::vector<std::string> headers{};
};

void printResult(const std::string& what, const Contender& c) {
    std::printf("  %-34s %-10s %10.0f req/s  p50 %7.0f us  p90 %7.0f us  p99 %7.0f us  max %7.0f us\n",
                what.c_str(), c.name.c_str(), c.best.perSecond, c.best.p50, c.best.p90, c.best.p99, c.best.max);
    std::fflush(stdout);
}

// Rounds of load on each contender in turn, each round in another order.
void measure(const Plan& plan, std::vector<Contender>& contenders, const std::string& target,
             const std::vector<std::string>& headers, Generator generator = Generator::Wrk) {
    for (int round = 0; round < plan.rounds; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            Contender& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
            const std::string& asked = c.target.empty() ? target : c.target;
            LoadResult r = benchhttp::runLoad(plan.load, generator, c.port, asked,
                                              c.target.empty() ? headers : c.headers);
            if (r.errors > 0) {
                std::fprintf(stderr, "%s: %llu failed requests\n", c.name.c_str(),
                             static_cast<unsigned long long>(r.errors));
                std::exit(1);
            }
            if (r.perSecond > c.best.perSecond) c.best = r;
        }
    }
}

// Rounds of load on one connection on each contender in turn; each keeps
// the median over the rounds of its latency figures, since a single round's
// percentiles move with the machine's pauses.
void measureLatency(const Plan& plan, std::vector<Contender>& contenders, const std::string& target) {
    benchhttp::LoadOptions load = plan.load;
    load.connections = 1;
    std::vector<std::vector<LoadResult>> results(contenders.size());
    const int rounds = std::max(plan.rounds, 3);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(round)) % contenders.size();
            LoadResult r = benchhttp::runLoad(load, Generator::Wrk, contenders[i].port, target, {});
            if (r.errors > 0) {
                std::fprintf(stderr, "%s: %llu failed requests\n", contenders[i].name.c_str(),
                             static_cast<unsigned long long>(r.errors));
                std::exit(1);
            }
            results[i].push_back(r);
        }
    }
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        auto middle = [&](double LoadResult::*field) {
            std::vector<double> values;
            for (const LoadResult& r : results[i]) values.push_back(r.*field);
            return benchstate::median(values);
        };
        contenders[i].best = {middle(&LoadResult::perSecond), middle(&LoadResult::p50), middle(&LoadResult::p90),
                              middle(&LoadResult::p99), middle(&LoadResult::max), 0};
    }
}

std::string rate(double perSecond) { return benchstate::withUnit(perSecond, "req/s"); }

void summarize(const Plan& plan, const std::string& operation, std::size_t nodes, const Contender& ours,
               const Contender& reference, double target) {
    const double ratio = ours.best.perSecond / reference.best.perSecond;
    char figure[96];
    std::snprintf(figure, sizeof figure, "%s, p99 %.0f us", rate(ours.best.perSecond).c_str(), ours.best.p99);
    char ref[96];
    std::snprintf(ref, sizeof ref, "%s %s, p99 %.0f us", reference.name.c_str(),
                  rate(reference.best.perSecond).c_str(), reference.best.p99);
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ">= %.1f", target);
    benchstate::appendSummary(plan.summary, {operation, benchstate::nodeCount(nodes), figure, ref, ratio,
                                             target > 0 ? wanted : "", target > 0 ? std::optional(ratio >= target)
                                                                                  : std::nullopt});
}

// The median latency on one connection, against a reference's; the ratio
// is ours over theirs, so lower is better.
void summarizeLatency(const Plan& plan, std::size_t nodes, const Contender& ours, const Contender& reference,
                      double target) {
    const double ratio = ours.best.p50 / reference.best.p50;
    char figure[64];
    std::snprintf(figure, sizeof figure, "p50 %.0f us", ours.best.p50);
    char ref[64];
    std::snprintf(ref, sizeof ref, "%s p50 %.0f us", reference.name.c_str(), reference.best.p50);
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "<= %.1f", target);
    benchstate::appendSummary(plan.summary, {"GET /v1/network, one connection, p50 vs " + reference.name,
                                             benchstate::nodeCount(nodes), figure, ref, ratio,
                                             target > 0 ? wanted : "",
                                             target > 0 ? std::optional(ratio <= target) : std::nullopt});
}

// A running tarnwick-server over a fixture of `nodes` nodes.
struct ServedStore {
    std::unique_ptr<benchstate::StateFixture> fixture;
    std::uint16_t port;
    std::unique_ptr<testsupport::Process> process;
};

// counting: with its metrics listener on, so that it counts every request.
ServedStore serveStore(const Plan& plan, std::size_t nodes, bool counting = false) {
    ServedStore s{benchstate::makeState(nodes), benchhttp::freePort(), nullptr};
    std::vector<std::string> args{"serve", "--data", s.fixture->dir.path(), "--http",
                                  "127.0.0.1:" + std::to_string(s.port), "--relay", "127.0.0.1:0"};
    if (counting) {
        args.push_back("--metrics");
        args.push_back("127.0.0.1:" + std::to_string(benchhttp::freePort()));
    }
    s.process = benchhttp::startPinned(benchhttp::ServerCPU, plan.server, args);
    return s;
}

// The constant server with the body of the answer it stands in for.
std::unique_ptr<testsupport::Process> serveConstant(const Plan& plan, const testsupport::TempDir& dir,
                                                    std::uint16_t port, const std::string& path,
                                                    const std::string& body) {
    const std::string bodyFile = dir / "body.json";
    if (auto err = fsys::writeFileSynced(bodyFile, body); !err.ok()) {
        std::fprintf(stderr, "%s\n", err.message().c_str());
        std::exit(1);
    }
    auto process = benchhttp::startPinned(benchhttp::ServerCPU, plan.self,
                                          {"constant", std::to_string(port), path, bodyFile});
    benchhttp::awaitAnswer(port, path);
    return process;
}

void benchNetmap(const Plan& plan, std::size_t nodes) {
    ServedStore served = serveStore(plan, nodes);
    const coord::DiskNode& node = served.fixture->lastNode();
    const std::string target = "/v1/netmap?node=" + node.ID;
    const std::string header = "Authorization: Bearer " + node.Token;
    const std::string body = benchhttp::awaitAnswer(served.port, target, header + "\r\n");
    const std::string tag = testsupport::httpRequest(served.port, "GET", target, "", header + "\r\n").headers["etag"];

    testsupport::TempDir dir;
    std::vector<Contender> contenders{{"tarnwick", served.port, {}}, {"constant", benchhttp::freePort(), {}}};
    auto constant = serveConstant(plan, dir, contenders[1].port, "/v1/netmap", body);
    measure(plan, contenders, target, {header}, body.size() > LargeAnswer ? Generator::Reader : Generator::Wrk);
    const std::string what = "GET /v1/netmap, " + benchstate::nodeCount(nodes) + " nodes, " +
                             benchstate::bytes(static_cast<double>(body.size()));
    for (const Contender& c : contenders) printResult(what, c);
    summarize(plan, "GET /v1/netmap vs constant buffer", nodes, contenders[0], contenders[1],
              nodes == 1000 || nodes == 10000 ? 0.9 : 0);

    // A node that already holds the current map gets 304; the reference is
    // the cheapest answer of the same server.
    if (nodes != 1000) return;
    std::vector<Contender> small{{"304", served.port, {}, target, {header, "If-None-Match: " + tag}},
                                 {"network", served.port, {}, "/v1/network", {}}};
    measure(plan, small, "", {});
    for (const Contender& c : small) printResult("GET /v1/netmap 304 and GET /v1/network", c);
    summarize(plan, "GET /v1/netmap 304 vs GET /v1/network", nodes, small[0], small[1], 0.8);
}

// Go's standard library server with the same body, started by the
// benchmark; nothing when no Go reference was built.
std::unique_ptr<testsupport::Process> serveGo(const Plan& plan, const testsupport::TempDir& dir, std::uint16_t port,
                                              const std::string& path, const std::string& body) {
    if (plan.go.empty()) return nullptr;
    const std::string bodyFile = dir / "go-body.json";
    if (auto err = fsys::writeFileSynced(bodyFile, body); !err.ok()) {
        std::fprintf(stderr, "%s\n", err.message().c_str());
        std::exit(1);
    }
    auto process = benchhttp::startPinned(benchhttp::ServerCPU, plan.go, {std::to_string(port), path, bodyFile});
    benchhttp::awaitAnswer(port, path);
    return process;
}

void benchNetwork(const Plan& plan) {
    ServedStore served = serveStore(plan, plan.networkSize);
    ServedStore counting = serveStore(plan, plan.networkSize, true);
    const std::string body = benchhttp::awaitAnswer(served.port, "/v1/network");
    benchhttp::awaitAnswer(counting.port, "/v1/network");

    testsupport::TempDir dir;
    benchhttp::NginxServer nginx(plan.nginx, "/v1/network", body);
    std::vector<Contender> contenders{{"tarnwick", served.port, {}},
                                      {"constant", benchhttp::freePort(), {}},
                                      {"nginx", nginx.port(), {}},
                                      {"counting", counting.port, {}}};
    auto constant = serveConstant(plan, dir, contenders[1].port, "/v1/network", body);
    const std::uint16_t goPort = benchhttp::freePort();
    auto go = serveGo(plan, dir, goPort, "/v1/network", body);
    if (go) contenders.push_back({"go", goPort, {}});
    measure(plan, contenders, "/v1/network", {});
    for (const Contender& c : contenders) printResult("GET /v1/network", c);
    summarize(plan, "GET /v1/network vs nginx", plan.networkSize, contenders[0], contenders[2], 0.9);
    summarize(plan, "GET /v1/network vs constant buffer", plan.networkSize, contenders[0], contenders[1], 0);
    summarize(plan, "GET /v1/network, --metrics on vs off", plan.networkSize, contenders[3], contenders[0], 0.9);
    if (go) summarize(plan, "GET /v1/network vs Go net/http", plan.networkSize, contenders[0], contenders[4], 1.0);

    std::vector<Contender> single{{"tarnwick", served.port, {}}, {"nginx", nginx.port(), {}}};
    if (go) single.push_back({"go", goPort, {}});
    measureLatency(plan, single, "/v1/network");
    for (const Contender& c : single) printResult("GET /v1/network, one connection", c);
    summarizeLatency(plan, plan.networkSize, single[0], single[1], 1.2);
    if (go) summarizeLatency(plan, plan.networkSize, single[0], single[2], 1.0);
}

Plan planFrom(int argc, char** argv) {
    Plan plan;
    plan.self = argv[0];
    plan.load.reader = argv[0];
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) { return arg.substr(std::string(name).size()); };
        if (arg == "--quick") {
            plan.sizes = {1000};
            plan.rounds = 1;
            plan.load.seconds = 2;
        } else if (arg == "--network-only") {
            plan.networkOnly = true;
        } else if (arg.starts_with("--server=")) {
            plan.server = value("--server=");
        } else if (arg.starts_with("--seconds=")) {
            plan.load.seconds = std::atoi(value("--seconds=").c_str());
        } else if (arg.starts_with("--rounds=")) {
            plan.rounds = std::max(1, std::atoi(value("--rounds=").c_str()));
        } else if (arg.starts_with("--summary=")) {
            plan.summary = value("--summary=");
        } else if (arg.starts_with("--wrk=")) {
            plan.load.wrk = value("--wrk=");
        } else if (arg.starts_with("--nginx=")) {
            plan.nginx = value("--nginx=");
        } else if (arg.starts_with("--go=")) {
            plan.go = value("--go=");
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            std::exit(2);
        }
    }
    if (plan.server.empty() || plan.load.seconds <= 0) {
        std::fprintf(stderr, "usage: http_bench --server=PATH [--quick] [--network-only] [--seconds=S] [--rounds=N] "
                             "[--summary=FILE] [--wrk=PATH] [--nginx=PATH] [--go=PATH]\n");
        std::exit(2);
    }
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "load") return benchhttp::runReaderLoad({argv + 2, argv + argc});
    if (argc == 5 && std::string(argv[1]) == "constant") {
        auto body = fsys::readFile(argv[4]);
        if (!body.ok()) return 1;
        return benchhttp::runConstantServer(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], *body);
    }
    Plan plan = planFrom(argc, argv);
    testsupport::TempDir scripts;
    plan.load.script = benchhttp::writeReportScript(scripts.path());
    const std::string priority = benchstate::raisePriority();  // the servers and wrk inherit it
    std::printf("wrk: %d connections (answers over %s: the own reader, %d connections), %d s per run, best of %d "
                "rounds; servers on CPU %d, load on CPU %d; %s\n",
                plan.load.connections, benchstate::bytes(LargeAnswer).c_str(), plan.load.readerConnections,
                plan.load.seconds, plan.rounds, benchhttp::ServerCPU, benchhttp::LoadCPU, priority.c_str());
    if (!plan.networkOnly) {
        for (std::size_t nodes : plan.sizes) benchNetmap(plan, nodes);
    }
    benchNetwork(plan);
    return 0;
}
