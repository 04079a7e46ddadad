// Load from wrk, pinned to the load CPU: a fixed number of connections
// sending one request after another for a few seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::benchhttp {

struct LoadResult {
    double perSecond = 0;     // answered requests per second
    double p50 = 0, p90 = 0, p99 = 0, max = 0;  // latency in microseconds
    std::uint64_t errors = 0;  // failed connections, reads, writes, time-outs and answers >= 400
};

struct LoadOptions {
    std::string wrk = "/usr/bin/wrk";
    std::string script;  // written by writeReportScript
    int connections = 50;
    int seconds = 3;
};

// Writes the script through which wrk reports its figures into dir and gives
// its path.
std::string writeReportScript(const std::string& dir);

// GET url with the extra header lines.
LoadResult runLoad(const LoadOptions& options, const std::string& url, const std::vector<std::string>& headers);

}  // namespace tarnwick::benchhttp
