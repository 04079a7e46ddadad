// Cost of the store's operations at 100 to 100,000 registered nodes, and of
// one save side by side with writing the same bytes by plain system calls.
// Ends with the summary rows: the cost per node of every operation at each
// size against its cost at 1,000 nodes, and the save against the reference.
//
//   store_bench [--quick] [--summary=FILE] [--rounds=N] [Google Benchmark flags]
//
// The operations that look a node up use the last node registered, which a
// lookup reaches last. Operations that wait for the disk are timed on the
// wall clock, the others by their processor time.

#include "coord/address_pool.h"
#include "coord/range.h"
#include "coord/store.h"
#include "fsys/files.h"
#include "heap/release.h"
#include "store/plain_save.h"
#include "store/priority.h"
#include "store/state_fixture.h"
#include "store/summary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

using benchstate::StateFixture;

template <class T>
T must(errs::Result<T> result, const char* what) {
    if (!result.ok()) {
        std::fprintf(stderr, "%s: %s\n", what, result.error().message().c_str());
        std::exit(1);
    }
    return std::move(*result);
}

void must(const errs::Error& err, const char* what) {
    if (err.ok()) return;
    std::fprintf(stderr, "%s: %s\n", what, err.message().c_str());
    std::exit(1);
}

// One fixture per size, made when a benchmark first needs it.
const StateFixture& fixture(std::size_t nodes) {
    static std::map<std::size_t, std::unique_ptr<StateFixture>> made;
    auto& slot = made[nodes];
    if (!slot) slot = benchstate::makeState(nodes);
    return *slot;
}

std::string stateText(const StateFixture& f) {
    return must(fsys::readFile(fsys::joinPath(f.dir.path(), "state.json")), "read state");
}

// A store over the fixture's own directory, for operations that only read.
coord::Store& readingStore(std::size_t nodes) {
    static std::map<std::size_t, std::unique_ptr<coord::Store>> opened;
    auto& slot = opened[nodes];
    if (!slot) slot = must(coord::Store::Open(fixture(nodes).dir.path()), "open store");
    return *slot;
}

// A store over a copy of the fixture, for operations that save.
struct StoreCopy {
    testsupport::TempDir dir;
    std::unique_ptr<coord::Store> store;
};

StoreCopy& writingStore(std::size_t nodes) {
    static std::map<std::size_t, std::unique_ptr<StoreCopy>> opened;
    auto& slot = opened[nodes];
    if (!slot) {
        slot = std::make_unique<StoreCopy>();
        must(fsys::writeFileSynced(slot->dir / "state.json", stateText(fixture(nodes))), "copy state");
        slot->store = must(coord::Store::Open(slot->dir.path()), "open store");
    }
    return *slot;
}

void perNode(benchmark::State& st, std::size_t nodes) {
    st.counters["per_node"] =
        benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// A server opens its store once, at its start, into memory it has not used
// before. Each call here gets the same: the heap is trimmed of what the last
// call freed, so that small and large states alike pay for fresh memory.
void benchOpen(benchmark::State& st, std::size_t nodes) {
    const std::string& dir = fixture(nodes).dir.path();
    for (auto _ : st) {
        auto store = must(coord::Store::Open(dir), "open store");
        st.PauseTiming();
        store.reset();
        heap::releaseFree();
        st.ResumeTiming();
    }
    perNode(st, nodes);
}

// Setting the stored range again changes nothing but saves once, under the lock.
void benchSave(benchmark::State& st, std::size_t nodes) {
    coord::Store& store = *writingStore(nodes).store;
    for (auto _ : st) must(store.SetRange(benchstate::RangeText), "save");
    perNode(st, nodes);
}

void benchPlainSave(benchmark::State& st, std::size_t nodes) {
    const std::string text = stateText(fixture(nodes));
    testsupport::TempDir dir;
    for (auto _ : st) {
        if (!benchstate::plainSave(dir.path(), text)) return st.SkipWithError("plain save failed");
    }
    perNode(st, nodes);
}

// Each registration starts from the fixture's state, read back from its file
// while the clock stands, so that every one adds the node after `nodes` others.
void benchRegister(benchmark::State& st, std::size_t nodes) {
    const std::string text = stateText(fixture(nodes));
    testsupport::TempDir dir;
    std::uint64_t serial = std::uint64_t{1} << 40;
    for (auto _ : st) {
        st.PauseTiming();
        must(fsys::writeFileSynced(dir / "state.json", text), "reset state");
        auto store = must(coord::Store::Open(dir.path()), "open store");
        const std::string key = benchstate::publicKeyFor(serial++);
        st.ResumeTiming();
        auto node = must(store->Register({.publicKey = key, .hostname = "bench-node"}), "register");
        st.PauseTiming();
        store.reset();
        st.ResumeTiming();
    }
    perNode(st, nodes);
}

// Two public endpoints of the same length in turn, so every save writes as
// many bytes as the last.
void benchSetEndpoints(benchmark::State& st, std::size_t nodes) {
    coord::Store& store = *writingStore(nodes).store;
    const coord::DiskNode& last = fixture(nodes).lastNode();
    const std::vector<std::string> local = last.Local;
    const std::string publics[2] = {"203.0.113.7:41641", "203.0.113.8:41641"};
    std::size_t turn = 0;
    // Each change as a request makes it: the token checked, then the change.
    for (auto _ : st) {
        auto node = store.Authorize({.nodeID = last.ID, .token = last.Token});
        if (!node) return st.SkipWithError("not authorized");
        must(store.SetEndpoints(*node, publics[turn++ % 2], local), "set endpoints");
    }
    perNode(st, nodes);
}

void benchNetmap(benchmark::State& st, std::size_t nodes) {
    coord::Store& store = readingStore(nodes);
    const coord::DiskNode& last = fixture(nodes).lastNode();
    for (auto _ : st) {
        auto node = store.Authorize({.nodeID = last.ID, .token = last.Token});
        if (!node) return st.SkipWithError("not authorized");
        auto map = store.Netmap(*node);
        benchmark::DoNotOptimize(map);
    }
    perNode(st, nodes);
}

void benchAuthorize(benchmark::State& st, std::size_t nodes) {
    coord::Store& store = readingStore(nodes);
    const coord::DiskNode& last = fixture(nodes).lastNode();
    for (auto _ : st) {
        if (!store.Authorize({.nodeID = last.ID, .token = last.Token})) return st.SkipWithError("not authorized");
    }
    perNode(st, nodes);
}

// The range is filled from its bottom, so the first free address is found
// after every node's address.
void benchAllocate(benchmark::State& st, std::size_t nodes) {
    const auto prefix = must(coord::normalizePrefix(benchstate::RangeText), "range");
    coord::AddressPool pool(prefix);
    for (const auto& n : fixture(nodes).state.Nodes) pool.take(*ipv4::parseAddr(n.Address));
    for (auto _ : st) {
        auto addr = must(pool.lowestFree(), "allocate");
        benchmark::DoNotOptimize(addr);
    }
    perNode(st, nodes);
}

using BenchFn = void (*)(benchmark::State&, std::size_t);

// Operations that wait for the disk are timed by the clock on the wall; the
// others by the processor time they take, which other work on a shared
// machine disturbs far less.
struct Operation {
    const char* name;
    const char* label;  // as the summary names it
    BenchFn fn;
    bool waitsForDisk;
};

const Operation Save{"save", "save (SetRange)", benchSave, true};
const Operation PlainSave{"plain", "plain write+fsync+rename", benchPlainSave, true};
const Operation PerNodeOps[] = {
    {"open", "Store::Open", benchOpen, false},
    Save,
    {"register", "Register (new node)", benchRegister, true},
    {"endpoints", "SetEndpoints", benchSetEndpoints, true},
    {"netmap", "Netmap", benchNetmap, false},
    {"authorize", "Authorize", benchAuthorize, false},
    {"allocate", "allocate", benchAllocate, false},
};

std::string benchName(const char* op, std::size_t nodes, int round = 0) {
    std::string name = std::string(op) + "/" + std::to_string(nodes);
    return round > 0 ? name + "/round" + std::to_string(round) : name;
}

// Prints as the console reporter does and keeps every run's time per
// iteration, in seconds, by benchmark name: the time on the wall for runs
// timed that way, else the processor time.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const bool wall = !run.run_name.time_type.empty();
            const double time = wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            seconds[run.run_name.function_name] = time / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
};

struct Plan {
    std::vector<std::size_t> sizes;
    int rounds = 9;      // save and plain save, alternating: the median of 9 holds still on a noisy disk
    double minTime = 0.3;
    std::string summary;
};

void registerAll(const Plan& plan) {
    auto add = [&](const Operation& op, std::size_t nodes, int round = 0) {
        auto* b = benchmark::RegisterBenchmark(benchName(op.name, nodes, round).c_str(),
                                               [fn = op.fn, nodes](benchmark::State& st) { fn(st, nodes); });
        b->MinTime(plan.minTime)->Unit(benchmark::kMicrosecond);
        if (op.waitsForDisk) {
            b->UseRealTime();
        } else {
            // Timed once the first calls have faulted in the memory they
            // use: a process pays for that once, not on every call.
            b->MinWarmUpTime(plan.minTime);
        }
    };
    for (std::size_t nodes : plan.sizes) {
        for (int round = 1; round <= plan.rounds; ++round) {
            add(Save, nodes, round);
            add(PlainSave, nodes, round);
        }
        for (const Operation& op : PerNodeOps) {
            if (op.fn != benchSave) add(op, nodes);
        }
    }
}

// The median over the rounds of a benchmark run in rounds; 0 when none ran.
double medianOf(const CollectingReporter& r, const char* op, std::size_t nodes, int rounds) {
    std::vector<double> found;
    for (int round = 1; round <= rounds; ++round) {
        auto it = r.seconds.find(benchName(op, nodes, round));
        if (it != r.seconds.end()) found.push_back(it->second);
    }
    return found.empty() ? 0 : benchstate::median(found);
}

void summarize(const Plan& plan, const CollectingReporter& r) {
    using benchstate::duration, benchstate::nodeCount;
    std::map<std::string, std::map<std::size_t, double>> cost;  // operation, nodes: seconds per call
    for (std::size_t nodes : plan.sizes) {
        const double save = medianOf(r, Save.name, nodes, plan.rounds);
        const double plain = medianOf(r, PlainSave.name, nodes, plan.rounds);
        if (save > 0 && plain > 0) {
            benchstate::appendSummary(plan.summary, {"one save vs plain write+fsync+rename", nodeCount(nodes),
                                                     duration(save), duration(plain), save / plain, "<= 1.5",
                                                     save / plain <= 1.5});
        }
        cost[Save.name][nodes] = save;
        for (const Operation& op : PerNodeOps) {
            auto it = r.seconds.find(benchName(op.name, nodes));
            if (it != r.seconds.end()) cost[op.name][nodes] = it->second;
        }
    }
    for (const Operation& op : PerNodeOps) {
        const auto& byNodes = cost[op.name];
        auto base = byNodes.find(1000);
        for (std::size_t nodes : plan.sizes) {
            auto it = byNodes.find(nodes);
            if (it == byNodes.end() || it->second <= 0) continue;
            const double perNode = it->second / static_cast<double>(nodes);
            const std::string label = std::string(op.label) + (op.waitsForDisk ? ", per node" : ", per node (cpu)");
            benchstate::SummaryRow row{label, nodeCount(nodes),
                                       duration(perNode) + " (" + duration(it->second) + ")", "-", {}, "", {}};
            if (base != byNodes.end() && base->second > 0 && nodes != 1000) {
                const double basePerNode = base->second / 1000.0;
                row.reference = duration(basePerNode) + " at 1k";
                row.ratio = perNode / basePerNode;
                if (nodes == 100000) {
                    row.target = "<= 2";
                    row.met = *row.ratio <= 2;
                }
            }
            benchstate::appendSummary(plan.summary, row);
        }
    }
}

Plan planFrom(int& argc, char** argv) {
    Plan plan;
    bool quick = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg.starts_with("--summary=")) {
            plan.summary = arg.substr(10);
        } else if (arg.starts_with("--rounds=")) {
            plan.rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    plan.sizes = quick ? std::vector<std::size_t>{1000, 100000} : std::vector<std::size_t>{100, 1000, 10000, 100000};
    if (quick) {
        plan.rounds = 1;
        plan.minTime = 0.1;
    }
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    Plan plan = planFrom(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    registerAll(plan);
    std::printf("running at %s\n", benchstate::raisePriority().c_str());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    summarize(plan, reporter);
    return 0;
}
