// Load on one server, from a generator pinned to the load CPU: a fixed
// number of kept-alive connections sending one request after another for a
// few seconds. wrk is the generator for ordinary answers; answers of
// megabytes are read by the benchmark's own reader instead, because wrk
// reads 8 KiB at a time and asks how much is waiting before each read, which
// makes its one thread, not the server, the limit for such answers.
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

enum class Generator { Wrk, Reader };

struct LoadOptions {
    std::string wrk = "/usr/bin/wrk";
    std::string script;  // written by writeReportScript
    std::string reader;  // the program that runs runReaderLoad when started as `PROGRAM load ...`
    int connections = 50;
    int readerConnections = 8;
    int seconds = 3;
};

// Writes the script through which wrk reports its figures into dir and gives
// its path.
std::string writeReportScript(const std::string& dir);

// GET target on 127.0.0.1:port with the extra header lines, from generator.
LoadResult runLoad(const LoadOptions& options, Generator generator, std::uint16_t port, const std::string& target,
                   const std::vector<std::string>& headers);

// The reader's side of runLoad, in the process it starts: args are PORT
// CONNECTIONS SECONDS TARGET [HEADER...]. Prints the figures as the line
// runLoad reads and returns the exit status.
int runReaderLoad(const std::vector<std::string>& args);

}  // namespace tarnwick::benchhttp
