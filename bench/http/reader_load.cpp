// The benchmark's own load generator for large answers: one thread per
// connection, each sending a request, reading the whole answer in 256 KiB
// pieces and sending the next, until the time is up.

#include "http/kept_alive.h"
#include "http/load.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tarnwick::benchhttp {

namespace {

using Clock = std::chrono::steady_clock;

// What one connection's thread records. Each thread writes only to its own Tally, so no lock is
// needed; they are merged after the join.
struct Tally {
    std::vector<double> micros;  // latency of each answered request
    std::uint64_t errors = 0;
};

// The time is checked only between exchanges, so one under way at end runs to its finish and still
// counts.
void drive(std::uint16_t port, const std::string& request, Clock::time_point end, Tally& tally) {
    KeptAlive connection(port);
    while (Clock::now() < end) {
        const auto sent = Clock::now();
        const int status = connection.exchange(request);
        // Such an answer leaves no latency, so the percentiles and the request count cover only
        // the other answers.
        if (status == 0 || status >= 400) {
            ++tally.errors;
            continue;
        }
        tally.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
}

// Needs ascending values. The index is p percent of the size, rounded down and held to the last
// element: p = 99 gives index 198 of 200 values, and index 0 of a single one.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p / 100 * static_cast<double>(sorted.size())))];
}

}  // namespace

int runReaderLoad(const std::vector<std::string>& args) {
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: load PORT CONNECTIONS SECONDS TARGET [HEADER...]\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(args[0].c_str()));
    // A count below 1, or text that is no number, becomes one connection.
    const int connections = std::max(1, std::atoi(args[1].c_str()));
    const int seconds = std::atoi(args[2].c_str());
    std::string request = "GET " + args[3] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (std::size_t i = 4; i < args.size(); ++i) request += args[i] + "\r\n";
    request += "\r\n";

    // Sized in full before any thread starts, because each thread keeps a reference to its
    // element.
    std::vector<Tally> tallies(static_cast<std::size_t>(connections));
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (Tally& tally : tallies) threads.emplace_back(drive, port, std::cref(request), end, std::ref(tally));
    for (std::thread& t : threads) t.join();
    // Taken after the join, so the span includes exchanges that ran past end, as the request count
    // does.
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();

    Tally all;
    for (const Tally& t : tallies) {
        all.micros.insert(all.micros.end(), t.micros.begin(), t.micros.end());
        all.errors += t.errors;
    }
    std::sort(all.micros.begin(), all.micros.end());
    // The order is answered requests, elapsed microseconds, errors, p50, p90, p99 and maximum.
    std::printf("load-result %zu %.0f %llu %.0f %.0f %.0f %.0f\n", all.micros.size(), micros,
                static_cast<unsigned long long>(all.errors), percentile(all.micros, 50), percentile(all.micros, 90),
                percentile(all.micros, 99), all.micros.empty() ? 0 : all.micros.back());
    return 0;
}

}  // namespace tarnwick::benchhttp
