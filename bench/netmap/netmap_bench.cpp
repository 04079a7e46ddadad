// What answers that carry only what changed save against whole maps, and
// what requests that wait for a change cost, on a serving tarnwick-server
// pinned to one CPU with the load on the other.
//
// Changes: at N nodes, a sample of nodes polls every (simulated) 30 s while
// 1% of the nodes change their endpoints each minute; each sampled node polls
// once as a client of whole maps (If-None-Match) and once as a client of
// changes (?since=), and the bytes of both kinds of answer are added up.
// Also the answer to ?since= after one change against the whole map.
//
// Waiting: W connections each wait for the map with ?since=TAG&wait=60; the
// server's resident memory before and while they wait, then one change, and
// the time until each waiting connection has its answer.
//
//   netmap_bench --server=PATH [--quick] [--nodes=N] [--waiting=W] [--summary=FILE]

#include "http/pinned_process.h"
#include "memory/rss.h"
#include "netmap/waiting_clients.h"
#include "store/state_fixture.h"
#include "store/summary.h"
#include "support/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <sys/resource.h>

using namespace tarnwick;

namespace {

using testsupport::HttpReply;

struct Plan {
    std::string server;
    std::size_t nodes = 10000;
    std::size_t sample = 200;   // nodes that poll, of the changes part
    std::size_t rounds = 4;     // poll intervals of 30 s
    std::size_t waiting = 10000;
    std::string summary;
};

struct Served {
    std::unique_ptr<benchstate::StateFixture> fixture;
    std::uint16_t port;
    std::unique_ptr<testsupport::Process> process;
};

std::unique_ptr<Served> serve(const Plan& plan) {
    auto s = std::make_unique<Served>(Served{benchstate::makeState(plan.nodes), benchhttp::freePort(), nullptr});
    // Every waiting connection comes from 127.0.0.1: the cap of connections
    // from one address is raised to the count measured.
    s->process = benchhttp::startPinned(
        benchhttp::ServerCPU, plan.server,
        {"serve", "--data", s->fixture->dir.path(), "--http", "127.0.0.1:" + std::to_string(s->port), "--relay",
         "127.0.0.1:0", "--max-connections-per-ip", std::to_string(plan.waiting + 64), "--max-connections",
         std::to_string(plan.waiting + 256), "--endpoint-burst", "1000"});
    benchhttp::awaitAnswer(s->port, "/v1/network");
    return s;
}

std::string bearer(const coord::DiskNode& n) { return "Authorization: Bearer " + n.Token + "\r\n"; }

std::string netmapTarget(const coord::DiskNode& n) { return "/v1/netmap?node=" + n.ID; }

// A tag as a query value.
std::string inQuery(std::string tag) {
    for (std::size_t at; (at = tag.find('"')) != std::string::npos;) tag.replace(at, 1, "%22");
    return tag;
}

void changeEndpoints(const Served& s, const coord::DiskNode& n, std::size_t serial) {
    const std::string body = R"({"public":"198.51.)" + std::to_string(serial / 250 % 250) + "." +
                             std::to_string(serial % 250) + R"(:41641","local":["10.1.2.3:41641"]})";
    HttpReply r = testsupport::httpRequest(s.port, "POST", "/v1/endpoints?node=" + n.ID, body, bearer(n));
    if (r.status != 204) {
        std::fprintf(stderr, "endpoints: %d %s\n", r.status, r.body.c_str());
        std::exit(1);
    }
}

void changes(const Plan& plan) {
    auto s = serve(plan);
    const auto& nodes = s->fixture->state.Nodes;
    std::vector<const coord::DiskNode*> sample;
    for (std::size_t i = 0; i < plan.sample; ++i) sample.push_back(&nodes[i * nodes.size() / plan.sample]);

    // Both kinds of client start from the whole map and its tag.
    std::vector<std::string> wholeTags, sinceTags;
    double wholeMapBytes = 0;
    for (const auto* n : sample) {
        HttpReply r = testsupport::httpRequest(s->port, "GET", netmapTarget(*n), "", bearer(*n));
        wholeMapBytes = static_cast<double>(r.raw.size());
        wholeTags.push_back(r.header("etag"));
        sinceTags.push_back(r.header("etag"));
    }

    // One change, and what a node is told of it.
    std::mt19937 random(18);
    std::size_t serial = 0;
    changeEndpoints(*s, nodes[random() % nodes.size()], serial++);
    const HttpReply one = testsupport::httpRequest(s->port, "GET",
                                                   netmapTarget(*sample[0]) + "&since=" + inQuery(sinceTags[0]), "",
                                                   bearer(*sample[0]));
    const double oneBytes = static_cast<double>(one.raw.size());
    std::printf("after one endpoints change at %zu nodes: ?since= answer %s, whole map %s\n", plan.nodes,
                benchstate::bytes(oneBytes).c_str(), benchstate::bytes(wholeMapBytes).c_str());
    benchstate::appendSummary(plan.summary,
                              {"GET /v1/netmap?since= after one change vs whole map", benchstate::nodeCount(plan.nodes),
                               benchstate::bytes(oneBytes), "whole map " + benchstate::bytes(wholeMapBytes),
                               oneBytes / wholeMapBytes, "<= 0.01", oneBytes <= 0.01 * wholeMapBytes});

    // Churn: 1% of the nodes per minute is half that per 30-second poll.
    const std::size_t perPoll = std::max<std::size_t>(1, plan.nodes / 200);
    double wholeBytes = 0, sinceBytes = 0;
    for (std::size_t round = 0; round < plan.rounds; ++round) {
        for (std::size_t c = 0; c < perPoll; ++c) changeEndpoints(*s, nodes[random() % nodes.size()], serial++);
        for (std::size_t i = 0; i < sample.size(); ++i) {
            const auto& n = *sample[i];
            HttpReply whole = testsupport::httpRequest(s->port, "GET", netmapTarget(n), "",
                                                       bearer(n) + "If-None-Match: " + wholeTags[i] + "\r\n");
            HttpReply since = testsupport::httpRequest(
                s->port, "GET", netmapTarget(n) + "&since=" + inQuery(sinceTags[i]), "", bearer(n));
            if (whole.status != 200 || since.status != 200) {
                std::fprintf(stderr, "poll: %d %d\n", whole.status, since.status);
                std::exit(1);
            }
            wholeBytes += static_cast<double>(whole.raw.size());
            sinceBytes += static_cast<double>(since.raw.size());
            wholeTags[i] = whole.header("etag");
            sinceTags[i] = since.header("etag");
        }
    }
    // Sent per minute to N nodes that poll every 30 s.
    const double polls = static_cast<double>(plan.rounds * sample.size());
    const double perMinute = static_cast<double>(plan.nodes) * 2 / 60;
    const double wholeRate = wholeBytes / polls * perMinute, sinceRate = sinceBytes / polls * perMinute;
    std::printf("%zu nodes polling every 30 s, 1%%/min churn: whole maps %s/s, changes %s/s (%.0f-fold less)\n",
                plan.nodes, benchstate::bytes(wholeRate).c_str(), benchstate::bytes(sinceRate).c_str(),
                wholeRate / sinceRate);
    benchstate::appendSummary(plan.summary,
                              {"bytes sent to polling nodes, 1%/min churn: whole maps vs changes",
                               benchstate::nodeCount(plan.nodes), benchstate::bytes(wholeRate) + "/s",
                               "changes " + benchstate::bytes(sinceRate) + "/s", wholeRate / sinceRate, ">= 50",
                               wholeRate >= 50 * sinceRate});
}

std::string waitingRequest(const coord::DiskNode& n, const std::string& tag) {
    return "GET " + netmapTarget(n) + "&since=" + inQuery(tag) + "&wait=60 HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           bearer(n) + "\r\n";
}

void waiting(const Plan& plan) {
    auto s = serve(plan);
    const auto& nodes = s->fixture->state.Nodes;
    const std::size_t count = std::min(plan.waiting, nodes.size() - 1);
    // Each node's tag, from a 304 that costs no map.
    std::vector<std::string> tags;
    for (std::size_t i = 0; i < count; ++i) {
        tags.push_back(testsupport::httpRequest(s->port, "GET", netmapTarget(nodes[i]), "",
                                                bearer(nodes[i]) + "If-None-Match: *\r\n")
                           .header("etag"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = static_cast<double>(benchmemory::residentBytes(s->process->pid()));
    benchnetmap::WaitingClients clients;
    for (std::size_t i = 0; i < count; ++i) {
        if (!clients.send(s->port, waitingRequest(nodes[i], tags[i]))) {
            std::fprintf(stderr, "waiting connection %zu failed\n", i);
            std::exit(1);
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // every request read and waiting
    const double during = static_cast<double>(benchmemory::residentBytes(s->process->pid()));

    const auto changed = benchnetmap::WaitingClients::Clock::now();
    changeEndpoints(*s, nodes.back(), 1);
    auto answers = clients.await(changed + std::chrono::seconds(30));
    std::vector<double> took;
    std::size_t wrong = 0;
    for (const auto& a : answers) {
        if (a.status != 200 || a.body.find(R"("full":false)") == std::string::npos) {
            ++wrong;
            continue;
        }
        took.push_back(std::chrono::duration<double>(a.at - changed).count());
    }
    std::sort(took.begin(), took.end());
    const double p99 = took.empty() ? 1e9 : took[std::min(took.size() - 1, took.size() * 99 / 100)];
    const double perRequest = (during - before) / static_cast<double>(count);
    std::printf("%zu waiting requests: RSS %s before, %s while waiting (%s each); after one change: answered %zu, "
                "p50 %s, p99 %s, last %s, %zu without a changes answer\n",
                count, benchstate::bytes(before).c_str(), benchstate::bytes(during).c_str(),
                benchstate::bytes(perRequest).c_str(), took.size(),
                benchstate::duration(took.empty() ? 0 : took[took.size() / 2]).c_str(),
                benchstate::duration(p99).c_str(), benchstate::duration(took.empty() ? 0 : took.back()).c_str(),
                wrong);
    benchstate::appendSummary(plan.summary, {"RSS per request waiting for the map", std::to_string(count) + " reqs",
                                             benchstate::bytes(perRequest) + "/req",
                                             "RSS " + benchstate::bytes(before) + " before, " +
                                                 benchstate::bytes(during),
                                             {}, "<= 8 KiB", perRequest <= 8 * 1024});
    benchstate::appendSummary(plan.summary,
                              {"waiting requests answered after one change", std::to_string(count) + " reqs",
                               "p99 " + benchstate::duration(p99) + ", " + std::to_string(wrong) + " unanswered",
                               "1 s", p99, "p99 <= 1 s, all answered", p99 <= 1.0 && wrong == 0});
}

Plan planFrom(int argc, char** argv) {
    Plan plan;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            plan.sample = 50;
            plan.rounds = 2;
            plan.waiting = 2000;
        } else if (arg.starts_with("--server=")) {
            plan.server = arg.substr(9);
        } else if (arg.starts_with("--nodes=")) {
            plan.nodes = std::strtoul(arg.c_str() + 8, nullptr, 10);
        } else if (arg.starts_with("--waiting=")) {
            plan.waiting = std::strtoul(arg.c_str() + 10, nullptr, 10);
        } else if (arg.starts_with("--summary=")) {
            plan.summary = arg.substr(10);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            std::exit(2);
        }
    }
    if (plan.server.empty() || plan.nodes < plan.sample) {
        std::fprintf(stderr, "usage: netmap_bench --server=PATH [--quick] [--nodes=N] [--waiting=W] [--summary=FILE]\n");
        std::exit(2);
    }
    return plan;
}

// Room for the waiting connections: the limit of open files as high as the
// system lets this process set it (the server started after inherits it).
void raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Plan plan = planFrom(argc, argv);
    raiseFileLimit();
    changes(plan);
    waiting(plan);
    return 0;
}
