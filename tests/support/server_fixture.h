// Starting the built server on 127.0.0.1 for end-to-end tests.
#pragma once

#include "support/process.h"
#include "support/tempdir.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::servetest {

struct RunningServer {
    std::unique_ptr<testsupport::Process> process;
    std::uint16_t httpPort = 0;
    std::uint16_t relayPort = 0;
    std::string joinKey;
    std::uint16_t metricsPort = 0;  // 0 unless started with the metrics listener
};

// Sets the range 100.64.0.0/24 in dir unless one is stored.
void ensureRange(const std::string& dir);

// Starts `serve` on dir with the HTTP server on a free port and the relay on
// a port the system picks, waits for the banner and for the first HTTP answer.
RunningServer startServer(const std::string& dir, std::vector<std::string> extraArgs = {},
                          std::map<std::string, std::string> env = {});

// Sets the range as ensureRange does and starts `serve` as startServer does,
// with the metrics listener on a free port as well.
RunningServer startServerWithMetrics(const std::string& dir);

}  // namespace tarnwick::servetest
