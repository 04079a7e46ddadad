// Shell commands and HTTP waits for the tests that install or start system
// programs (dpkg, systemd-analyze, nginx, curl).
#pragma once

#include "support/process.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick::opstest {

// Runs a command line with /bin/sh; standard error is kept apart.
testsupport::RunResult sh(const std::string& command, std::chrono::milliseconds timeout = std::chrono::minutes(5));

// Waits until GET path on 127.0.0.1:port answers 200, for up to 30 seconds.
bool waitForOk(std::uint16_t port, const std::string& path);

}  // namespace tarnwick::opstest
