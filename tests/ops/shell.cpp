/*
 * Hands command lines to the test process helper, and polls an HTTP endpoint with a 50 ms pause
 * between tries.
 */
#include "ops/shell.h"

#include "support/http_client.h"

#include <thread>

namespace tarnwick::opstest {

using namespace std::chrono_literals;

testsupport::RunResult sh(const std::string& command, std::chrono::milliseconds timeout) {
    return testsupport::run("/bin/sh", {"-c", command}, {}, timeout);
}

bool waitForOk(std::uint16_t port, const std::string& path) {
    // The steady clock keeps the limit at 30 seconds even if the system time is changed.
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        if (testsupport::httpRequest(port, "GET", path).status == 200) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace tarnwick::opstest
