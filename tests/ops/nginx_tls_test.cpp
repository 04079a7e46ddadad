// The shipped nginx example in front of a running server: with a throwaway
// self-signed certificate, a node registers through TLS with curl --cacert,
// and the metrics listener is not reachable through the proxy.
#include "support/server_fixture.h"
#include "ops/shell.h"
#include "support/http_client.h"
#include "support/keys.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using opstest::sh;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example with its placeholders replaced: TLS on 127.0.0.1:tlsPort, the
// API on apiPort, the test's certificate; the IPv6 listen line is dropped.
std::string exampleFor(const std::string& dir, std::uint16_t tlsPort, std::uint16_t apiPort) {
    std::string conf = readFile(std::string(TARNWICK_SOURCE_DIR) + "/packaging/nginx/tarnwick-server.conf");
    const std::pair<std::string, std::string> edits[] = {
        {R"(listen 443 ssl;)", "listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;"},
        {R"(\n *listen \[::\]:443 ssl;)", ""},
        {R"(server 127\.0\.0\.1:8080;)", "server 127.0.0.1:" + std::to_string(apiPort) + ";"},
        {R"(server_name coord\.example\.net;)", "server_name localhost;"},
        {R"(/etc/ssl/certs/coord\.example\.net\.pem)", dir + "/cert.pem"},
        {R"(/etc/ssl/private/coord\.example\.net\.key)", dir + "/key.pem"},
    };
    for (const auto& [pattern, replacement] : edits) {
        const std::string before = conf;
        conf = std::regex_replace(conf, std::regex(pattern), replacement);
        EXPECT_NE(conf, before) << "the example no longer has " << pattern;
    }
    return conf;
}

TEST(NginxTls, RegistersANodeThroughTheExampleProxy) {
    testsupport::TempDir dataDir, dir;
    servetest::RunningServer server = servetest::startServerWithMetrics(dataDir.path());
    ASSERT_FALSE(server.joinKey.empty()) << server.process->err();

    auto cert = sh("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                   "-addext subjectAltName=DNS:localhost -keyout '" + dir.path() + "/key.pem' -out '" +
                   dir.path() + "/cert.pem'");
    ASSERT_EQ(cert.status, 0) << cert.err;

    const std::uint16_t tlsPort = testsupport::freeTcpPort();
    std::ofstream(dir.path() + "/example.conf") << exampleFor(dir.path(), tlsPort, server.httpPort);
    std::ofstream(dir.path() + "/nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << dir.path() << "/nginx.pid;\nerror_log stderr warn;\n"
        << "events { worker_connections 64; }\n"
        << "http {\n  client_body_temp_path " << dir.path() << "/body;\n  proxy_temp_path " << dir.path()
        << "/proxy;\n  fastcgi_temp_path " << dir.path() << "/fastcgi;\n  uwsgi_temp_path " << dir.path()
        << "/uwsgi;\n  scgi_temp_path " << dir.path() << "/scgi;\n  include " << dir.path() << "/example.conf;\n}\n";
    testsupport::Process nginx("/usr/sbin/nginx", {"-p", dir.path(), "-c", dir.path() + "/nginx.conf"});

    const std::string curl = "curl -sS --retry 50 --retry-delay 0 --retry-connrefused --max-time 30 --cacert '" +
                             dir.path() + "/cert.pem' -o /dev/stdout -w '\\n%{http_code}' https://localhost:" +
                             std::to_string(tlsPort);
    const std::string body = R"({"authKey":")" + server.joinKey + R"(","publicKey":")" +
                             testsupport::publicKeyFor(7) + R"(","hostname":"through-tls"})";
    auto registered = sh(curl + "/v1/register -d '" + body + "'");
    EXPECT_EQ(registered.status, 0) << registered.err << nginx.err();
    EXPECT_TRUE(std::regex_search(registered.out, std::regex(R"re(^\{"nodeId":"[0-9a-f]{32}","token":"[0-9a-f]{64}"[^\n]*\}\n\n200$)re")))
        << registered.out;

    // The node is there as seen from behind the proxy as well.
    EXPECT_NE(testsupport::httpRequest(server.httpPort, "GET", "/v1/network").body.find("\"used\":1"),
              std::string::npos);
    // Only the API goes through the proxy; without the right certificate
    // curl refuses the connection.
    const std::string metrics = sh(curl + "/metrics").out;
    EXPECT_TRUE(metrics.ends_with("\n404")) << metrics;
    auto untrusted = sh("curl -sS --max-time 10 https://localhost:" + std::to_string(tlsPort) + "/v1/network");
    EXPECT_NE(untrusted.status, 0) << untrusted.out;

    nginx.signal(SIGQUIT);
    EXPECT_TRUE(nginx.wait(10s));
}

}  // namespace
