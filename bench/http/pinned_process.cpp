#include "http/pinned_process.h"

#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tarnwick::benchhttp {

namespace {

// A port of the socket type that the system picks for 127.0.0.1.
std::uint16_t freePortOf(int type) {
    int fd = ::socket(AF_INET, type, 0);
    // The port stays 0, which asks bind to pick one; getsockname then reads back the choice.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        std::perror("free port");
        std::exit(1);
    }
    ::close(fd);
    return ntohs(at.sin_port);
}

}  // namespace

std::uint16_t freePort() { return freePortOf(SOCK_STREAM); }

std::uint16_t freeUdpPort() { return freePortOf(SOCK_DGRAM); }

std::unique_ptr<testsupport::Process> startPinned(int cpu, const std::string& program,
                                                  const std::vector<std::string>& args) {
    // taskset replaces itself with the program, so the pid and signals of the returned process are
    // the program's own.
    std::vector<std::string> all{"-c", std::to_string(cpu), program};
    all.insert(all.end(), args.begin(), args.end());
    testsupport::Process::Options options;
    options.env["TARNWICK_AUTH_KEY"] = testsupport::Process::Unset;
    return std::make_unique<testsupport::Process>("/usr/bin/taskset", all, options);
}

std::string awaitAnswer(std::uint16_t port, const std::string& target, const std::string& extraHeaders) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        testsupport::HttpReply reply = testsupport::httpRequest(port, "GET", target, "", extraHeaders);
        // Any status but 200 leads to another try 20 ms later, until the deadline.
        if (reply.status == 200) return reply.body;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "no answer 200 from 127.0.0.1:%u%s\n", port, target.c_str());
    std::exit(1);
}

}  // namespace tarnwick::benchhttp
