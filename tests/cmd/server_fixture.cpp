/*
 * Runs the server binary for a test and gathers what the test needs to talk to it. startServer
 * picks a free HTTP port, launches the process, reads the relay port and the key from its output,
 * then polls over HTTP until it answers. ensureRange runs the same binary's range commands on a
 * data directory.
 */
#include "cmd/server_fixture.h"

#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace servetest {

using namespace std::chrono_literals;

std::uint16_t freeTcpPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The port was left at zero, so bind chose a free one; getsockname reads it back.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void ensureRange(const std::string& dir) {
    auto shown = testsupport::run(TARNWICK_SERVER_BIN, {"range", "show", "--data", dir});
    if (shown.out == "range: (not set)\n") testsupport::run(TARNWICK_SERVER_BIN, {"range", "set", "--data", dir, "100.64.0.0/24"});
}

RunningServer startServer(const std::string& dir, std::vector<std::string> extraArgs,
                          std::map<std::string, std::string> env) {
    RunningServer s;
    s.httpPort = freeTcpPort();
    std::vector<std::string> args{"serve", "--data", dir, "--http", "127.0.0.1:" + std::to_string(s.httpPort),
                                  "--relay", "127.0.0.1:0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!env.count("TARNWICK_AUTH_KEY")) env["TARNWICK_AUTH_KEY"] = testsupport::Process::Unset;
    s.process = std::make_unique<testsupport::Process>(TARNWICK_SERVER_BIN, args,
                                                       testsupport::Process::Options{env, ""});
    // Returning here leaves relayPort and joinKey unset by this function.
    if (!s.process->waitForOutput("auth key: ") || !s.process->waitForOutput("\n", 5s)) return s;
    std::string out = s.process->out();
    std::smatch m;
    // The relay was given port 0, so its real port is known only from the line it prints.
    if (std::regex_search(out, m, std::regex("relay: [^:\n]*:([0-9]+)\n"))) {
        s.relayPort = static_cast<std::uint16_t>(std::stoi(m[1]));
    }
    if (std::regex_search(out, m, std::regex("auth key: (.*)\n"))) s.joinKey = m[1];
    // Up to 250 tries with 20 ms between them, about 5 s plus the requests' own time. Status 0
    // counts as no answer yet; any other status, even an error, ends the wait.
    for (int i = 0; i < 250; ++i) {
        if (testsupport::httpRequest(s.httpPort, "GET", "/v1/network").status != 0) break;
        std::this_thread::sleep_for(20ms);
    }
    return s;
}

}  // namespace servetest
