/*
 * Runs wrk as a pinned child process and turns the one line its script prints into a LoadResult.
 * writeReportScript has to run first and its path go into options.script, because the figures are
 * taken from that line alone. Output without the line ends the benchmark with status 1.
 */
#include "http/wrk_load.h"

#include "http/pinned_process.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnwick::benchhttp {

namespace {

// wrk's end-of-run hook prints one line that the benchmark reads.
constexpr const char* ReportScript = R"(done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("wrk-result %d %d %d %.0f %.0f %.0f %.0f\n", summary.requests, summary.duration,
    e.connect + e.read + e.write + e.status + e.timeout, latency:percentile(50), latency:percentile(90),
    latency:percentile(99), latency.max))
end
)";

}  // namespace

std::string writeReportScript(const std::string& dir) {
    std::string path = dir + "/report.lua";
    std::ofstream(path) << ReportScript;
    return path;
}

LoadResult runLoad(const LoadOptions& options, const std::string& url, const std::vector<std::string>& headers) {
    std::vector<std::string> args{"-t1", "-c" + std::to_string(options.connections),
                                  "-d" + std::to_string(options.seconds) + "s", "--timeout", "5s", "-s",
                                  options.script};
    for (const std::string& header : headers) args.insert(args.end(), {"-H", header});
    args.push_back(url);
    auto wrk = startPinned(LoadCPU, options.wrk, args);
    // Allows 30 s beyond the run itself: a run of 3 s gives 33000 ms.
    wrk->wait(std::chrono::milliseconds(options.seconds * 1000 + 30000));
    std::string out = wrk->out();
    std::size_t at = out.find("wrk-result ");
    if (at == std::string::npos) {
        std::fprintf(stderr, "wrk gave no result:\n%s%s", out.c_str(), wrk->err().c_str());
        std::exit(1);
    }
    // 11 is the length of the marker searched for, so reading starts at the first figure.
    std::istringstream line(out.substr(at + 11));
    double requests = 0, micros = 0;
    LoadResult r;
    line >> requests >> micros >> r.errors >> r.p50 >> r.p90 >> r.p99 >> r.max;
    // The duration is in microseconds: 150000 requests in 3000000 give 50000 per second. A
    // duration of 0 gives 0 instead of a division by zero.
    r.perSecond = micros > 0 ? requests / (micros / 1e6) : 0;
    return r;
}

}  // namespace tarnwick::benchhttp
