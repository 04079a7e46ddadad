// Resident memory of a serving tarnwick-server: per registered node (a server
// over a state of many nodes that has answered a network map, as a serving
// one has, against one over none) and per idle kept-alive
// connection (before and after opening many, each after one answer, well
// within the server's 10-second header time-out).
//
//   memory_bench --server=PATH [--quick] [--nodes=N] [--connections=N] [--summary=FILE]

#include "http/pinned_process.h"
#include "memory/idle_connections.h"
#include "memory/rss.h"
#include "store/state_fixture.h"
#include "store/summary.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace tarnwick;

namespace {

// The defaults are the full run; --quick lowers both counts.
struct Plan {
    std::string server;
    std::size_t nodes = 50000;
    std::size_t connections = 2000;
    std::string summary;
};

// tarnwick-server serving a fixture, answering and settled.
struct Served {
    // Members are destroyed in reverse order, so process goes before the fixture whose directory
    // it serves. Keep process last.
    std::unique_ptr<benchstate::StateFixture> fixture;
    std::uint16_t port;
    std::unique_ptr<testsupport::Process> process;
};

std::unique_ptr<Served> serve(const Plan& plan, std::size_t nodes) {
    // The port is picked before the start because the server gets it as an argument; process is
    // null until then.
    auto s = std::make_unique<Served>(Served{benchstate::makeState(nodes), benchhttp::freePort(), nullptr});
    // Every idle connection comes from 127.0.0.1, beyond the default cap of
    // connections from one address: the cap is raised to the count measured.
    s->process = benchhttp::startPinned(
        benchhttp::ServerCPU, plan.server,
        {"serve", "--data", s->fixture->dir.path(), "--http", "127.0.0.1:" + std::to_string(s->port), "--relay",
         "127.0.0.1:0", "--max-connections-per-ip", std::to_string(plan.connections + 16)});
    benchhttp::awaitAnswer(s->port, "/v1/network");
    // Gives the server a moment to settle after its first answer, as callers may read its memory
    // right away.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return s;
}

// The server's threads have each served connections before a baseline is taken.
void warmUp(std::uint16_t port) {
    // All 100 connections stay open together until this function returns, which closes them before
    // the caller reads its baseline.
    benchmemory::IdleConnections warm;
    if (!warm.open(port, "/v1/network", 100)) {
        std::fprintf(stderr, "warm-up connections failed\n");
        std::exit(1);
    }
}

// Compares two separate servers, one without nodes and one with plan.nodes, so that the memory a
// server needs in either case drops out of the difference.
void perNode(const Plan& plan) {
    auto empty = serve(plan, 0);
    const double base = static_cast<double>(benchmemory::residentBytes(empty->process->pid()));
    // base has to be read before this line, which gives up the first server and with it the pid.
    empty.reset();
    auto full = serve(plan, plan.nodes);
    const coord::DiskNode& node = full->fixture->lastNode();
    // Asked for before the reading, so that memory the server keeps from building a map is part of
    // the figure. The request carries the node's own token.
    benchhttp::awaitAnswer(full->port, "/v1/netmap?node=" + node.ID, "Authorization: Bearer " + node.Token + "\r\n");
    const double loaded = static_cast<double>(benchmemory::residentBytes(full->process->pid()));
    // With 50000 nodes, growth of 40000000 bytes gives 800 per node, within the limit of 1024
    // tested below.
    const double perNode = (loaded - base) / static_cast<double>(plan.nodes);
    std::printf("serving, 0 nodes: RSS %s; %zu nodes: RSS %s; %s per node\n", benchstate::bytes(base).c_str(),
                plan.nodes, benchstate::bytes(loaded).c_str(), benchstate::bytes(perNode).c_str());
    benchstate::appendSummary(plan.summary,
                              {"RSS per registered node", benchstate::nodeCount(plan.nodes),
                               benchstate::bytes(perNode) + "/node",
                               "RSS " + benchstate::bytes(base) + " at 0, " + benchstate::bytes(loaded), {},
                               "<= 1 KiB", perNode <= 1024});
}

// Takes both readings from the same process, unlike perNode, so the difference is what the open
// connections add after the warm-up.
void perConnection(const Plan& plan) {
    auto served = serve(plan, 0);
    warmUp(served->port);
    const double before = static_cast<double>(benchmemory::residentBytes(served->process->pid()));
    const auto start = std::chrono::steady_clock::now();
    benchmemory::IdleConnections idle;
    if (!idle.open(served->port, "/v1/network", plan.connections)) {
        std::fprintf(stderr, "opening %zu connections failed\n", plan.connections);
        std::exit(1);
    }
    // idle has to be in scope still, since its destructor closes the connections being measured.
    const double after = static_cast<double>(benchmemory::residentBytes(served->process->pid()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With 2000 connections, growth of 24000000 bytes gives 12000 per connection, within the limit
    // of 16384 tested below.
    const double perConnection = (after - before) / static_cast<double>(plan.connections);
    std::printf("%zu idle connections, opened in %.1f s: RSS %s before, %s after; %s per connection\n",
                plan.connections, seconds, benchstate::bytes(before).c_str(), benchstate::bytes(after).c_str(),
                benchstate::bytes(perConnection).c_str());
    // The first connections have been idle longest. From 9 s on, one second short of the time-out,
    // some may be closed already, which would make the figure too low. The result is recorded all
    // the same.
    if (seconds >= 9) std::printf("  (warning: the first connections may have reached the header time-out)\n");
    benchstate::appendSummary(plan.summary,
                              {"RSS per idle kept-alive connection", std::to_string(plan.connections) + " conns",
                               benchstate::bytes(perConnection) + "/conn",
                               "RSS " + benchstate::bytes(before) + " before, " + benchstate::bytes(after), {},
                               "<= 16 KiB", perConnection <= 16 * 1024});
}

// Arguments take effect from left to right: --quick --nodes=20000 gives 20000 nodes and 500
// connections, while the reverse order gives 10000 nodes.
Plan planFrom(int argc, char** argv) {
    Plan plan;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            plan.nodes = 10000;
            plan.connections = 500;
        } else if (arg.starts_with("--server=")) {
            // 9 is the length of the option's text up to and including the equals sign; the
            // offsets below follow the same rule.
            plan.server = arg.substr(9);
        } else if (arg.starts_with("--nodes=")) {
            // Text that is no number gives 0, which the check after the loop turns away.
            plan.nodes = std::strtoul(arg.c_str() + 8, nullptr, 10);
        } else if (arg.starts_with("--connections=")) {
            plan.connections = std::strtoul(arg.c_str() + 14, nullptr, 10);
        } else if (arg.starts_with("--summary=")) {
            plan.summary = arg.substr(10);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            std::exit(2);
        }
    }
    // Both counts are divisors later on, so neither may be 0. An empty summary is allowed.
    if (plan.server.empty() || plan.nodes == 0 || plan.connections == 0) {
        std::fprintf(stderr, "usage: memory_bench --server=PATH [--quick] [--nodes=N] [--connections=N] "
                             "[--summary=FILE]\n");
        std::exit(2);
    }
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    Plan plan = planFrom(argc, argv);
    // Each part starts a server of its own, so neither reading is affected by memory the other
    // part's server has built up.
    perNode(plan);
    perConnection(plan);
    return 0;
}
