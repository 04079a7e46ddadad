/*
 * Runs a load generator as a child process on the load CPU and turns its closing line of figures
 * into a LoadResult. wrk prints that line through a Lua script, which writeReportScript() must
 * have written, and the options must name, before runLoad() is called for wrk. The other generator
 * is started without the script. The two differ here just in their command lines, so the waiting,
 * the retry and the parsing are shared.
 */
#include "http/load.h"

#include "http/pinned_process.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace tarnwick::benchhttp {

namespace {

// Both generators end with this line: requests, microseconds, errors, then
// the latency's 50th, 90th and 99th percentiles and maximum in microseconds.
constexpr const char* ResultTag = "load-result ";

// wrk's end-of-run hook prints the line.
constexpr const char* ReportScript = R"(done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("load-result %d %d %d %.0f %.0f %.0f %.0f\n", summary.requests, summary.duration,
    e.connect + e.read + e.write + e.status + e.timeout, latency:percentile(50), latency:percentile(90),
    latency:percentile(99), latency.max))
end
)";

std::unique_ptr<testsupport::Process> startGenerator(const LoadOptions& options, Generator generator,
                                                     std::uint16_t port, const std::string& target,
                                                     const std::vector<std::string>& headers) {
    const std::string seconds = std::to_string(options.seconds);
    std::vector<std::string> args;
    if (generator == Generator::Wrk) {
        args = {"-t1", "-c" + std::to_string(options.connections), "-d" + seconds + "s", "--timeout", "5s", "-s",
                options.script};
        for (const std::string& header : headers) args.insert(args.end(), {"-H", header});
        args.push_back("http://127.0.0.1:" + std::to_string(port) + target);
        return startPinned(LoadCPU, options.wrk, args);
    }
    // These arguments go by position, with the headers last because their number varies.
    args = {"load", std::to_string(port), std::to_string(options.readerConnections), seconds, target};
    args.insert(args.end(), headers.begin(), headers.end());
    return startPinned(LoadCPU, options.reader, args);
}

}  // namespace

std::string writeReportScript(const std::string& dir) {
    std::string path = dir + "/report.lua";
    // The temporary stream closes at the end of this statement, so the file is written out before
    // its path is returned.
    std::ofstream(path) << ReportScript;
    return path;
}

LoadResult runLoad(const LoadOptions& options, Generator generator, std::uint16_t port, const std::string& target,
                   const std::vector<std::string>& headers) {
    // A generator that ends without its result line (wrk has crashed now and
    // then, at the end of a run) gets one more try before the benchmark stops.
    std::string out;
    std::size_t at = std::string::npos;
    for (int attempt = 1;; ++attempt) {
        auto load = startGenerator(options, generator, port, target, headers);
        // The generator gets 30 s beyond its run to report, so a 10 s run may take up to 40000 ms.
        const std::optional<int> status = load->wait(std::chrono::milliseconds(options.seconds * 1000 + 30000));
        out = load->out();
        at = out.find(ResultTag);
        // The result line decides, not the exit status: a generator that printed it and then ended
        // badly still counts.
        if (at != std::string::npos) break;
        const std::string ended = status ? "with status " + std::to_string(*status) : "not in time";
        std::fprintf(stderr, "the load generator ended %s and gave no result:\n%s%s", ended.c_str(), out.c_str(),
                     load->err().c_str());
        if (attempt == 2) std::exit(1);
    }
    std::istringstream line(out.substr(at + std::string(ResultTag).size()));
    double requests = 0, micros = 0;
    LoadResult r;
    line >> requests >> micros >> r.errors >> r.p50 >> r.p90 >> r.p99 >> r.max;
    // 50000 requests in 2000000 microseconds give 25000 per second; a duration of zero gives 0 in
    // place of a division by zero.
    r.perSecond = micros > 0 ? requests / (micros / 1e6) : 0;
    return r;
}

}  // namespace tarnwick::benchhttp
