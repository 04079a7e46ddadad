/*
 * Runs the built server as a child process and learns from its output what a test needs to reach
 * it. startServer chooses the HTTP port beforehand, waits for the banner, picks the relay port and
 * the join key out of it, and then waits for an HTTP answer. startServerWithMetrics stores a range
 * first and adds one more listener through the extra arguments.
 */
#include "support/server_fixture.h"

#include "support/http_client.h"

#include <regex>

namespace tarnwick::servetest {

using namespace std::chrono_literals;

void ensureRange(const std::string& dir) {
    // The whole output is compared, so a show that fails or prints a stored range leaves dir as it
    // is.
    auto shown = testsupport::run(TARNWICK_SERVER_BIN, {"range", "show", "--data", dir});
    if (shown.out == "range: (not set)\n") testsupport::run(TARNWICK_SERVER_BIN, {"range", "set", "--data", dir, "100.64.0.0/24"});
}

RunningServer startServer(const std::string& dir, std::vector<std::string> extraArgs,
                          std::map<std::string, std::string> env) {
    RunningServer s;
    // The server's banner shows the HTTP address as typed, so it is told a
    // port instead of picking one.
    s.httpPort = testsupport::freeTcpPort();
    std::vector<std::string> args{"serve", "--data", dir, "--http", "127.0.0.1:" + std::to_string(s.httpPort),
                                  "--relay", "127.0.0.1:0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // try_emplace keeps a value the caller gave; otherwise the variable is removed, so the
    // environment of the test run does not reach the server.
    env.try_emplace("TARNWICK_AUTH_KEY", testsupport::Process::Unset);
    env.try_emplace("TARNWICK_DATABASE", testsupport::Process::Unset);
    s.process = std::make_unique<testsupport::Process>(TARNWICK_SERVER_BIN, args,
                                                       testsupport::Process::Options{env, ""});
    // Without a banner the caller gets the process with relayPort 0 and an empty joinKey.
    if (!s.process->waitForOutput("auth key: ") || !s.process->waitForOutput("\n", 5s)) return s;
    std::string out = s.process->out();
    std::smatch m;
    if (std::regex_search(out, m, std::regex("relay: [^:\n]*:([0-9]+)\n"))) {
        s.relayPort = static_cast<std::uint16_t>(std::stoi(m[1]));
    }
    if (std::regex_search(out, m, std::regex("auth key: (.*)\n"))) s.joinKey = m[1];
    testsupport::waitForAnswer(s.httpPort, "/v1/network");
    return s;
}

RunningServer startServerWithMetrics(const std::string& dir) {
    ensureRange(dir);
    const std::uint16_t metricsPort = testsupport::freeTcpPort();
    RunningServer s = startServer(dir, {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
    s.metricsPort = metricsPort;
    return s;
}

}  // namespace tarnwick::servetest
